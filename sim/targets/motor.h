/*
 * motor.h - driver of the drive motor, as the main loop uses it.
 */
#ifndef MOTOR_H
#define MOTOR_H

/* Puts the driver into its state after reset: motor off, duty cycle 0. */
void motor_init(void);

/* Switches the motor on with the smallest duty cycle. */
void motor_start(void);

/* Switches the motor off. */
void motor_stop(void);

/* The present speed, in revolutions per minute. */
int motor_speed(void);

/* Moves the duty cycle one step towards what `setpoint` needs. */
void motor_regulate(int setpoint);

/* One step of the motor's response to its duty cycle. */
void motor_step(void);

#endif

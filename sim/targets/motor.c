/*
 * motor.c - driver of the drive motor.
 *
 * The motor is driven by a PWM duty cycle. Each step of the control loop
 * moves the speed a little towards what the duty cycle asks for, so the
 * speed follows the duty cycle with some delay.
 */
#include "motor.h"

#define DUTY_MAX   1000
#define DUTY_STEP  25

static int duty;
static int speed;
static int running;

void motor_init(void)
{
    duty = 0;
    speed = 0;
    running = 0;
}

void motor_start(void)
{
    running = 1;
    duty = DUTY_STEP;
}

void motor_stop(void)
{
    running = 0;
    duty = 0;
}

int motor_speed(void)
{
    return speed;
}

void motor_regulate(int setpoint)
{
    int error = setpoint - speed;
    int change = error > 0 ? DUTY_STEP : -DUTY_STEP;

    duty = duty + change;
    duty = duty > DUTY_MAX ? DUTY_MAX : duty;
    duty = duty < 0 ? 0 : duty;
}

void motor_step(void)
{
    int target = running * duty * 2;

    speed = speed + (target - speed) / 8;
}

/*
 * Two steps of 25 per control cycle bring the motor from standstill to
 * its set speed in about fifty cycles.
 */

/*
 * main.c - start-up and main loop of the demo drive controller.
 *
 * The controller brings the motor up to its set speed and then keeps it
 * there, one control cycle after the other. The program never ends; a
 * debugger stops it at a breakpoint or on request.
 */
#include "motor.h"

/* Number of times the program was started (kept by the debugger). */
unsigned int counter;

/* Control cycles since the last start. */
unsigned long cycles;

/* Speed the motor is held at, in revolutions per minute. */
static const int speed_setpoint = 1200;

/* Last speed reading, for the watch window. */
static int speed_now;

static void board_init(void)
{
    cycles = 0;
    speed_now = 0;
    motor_init();
}

static void control_cycle(void)
{
    speed_now = motor_speed();
    motor_regulate(speed_setpoint);
    cycles++;
}

static void idle(void)
{
    volatile int spin = 0;
    spin++;
}

int main(void)
{
    board_init();
    motor_start();

    for (;;) {
        control_cycle();
        motor_step();
        idle();
    }

    /* not reached */
    return 0;
}

/*
 * The speed set point is fixed at build time; a later version reads it
 * from the parameter block.
 */

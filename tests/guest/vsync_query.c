/* Calls the VSync routine of vsync_query.S in query mode and not: the query answers the VBlank
 * counter, the other mode 0, and the saved registers come back whatever the mode (the compiler
 * keeps its own values in s0 and s1 across the calls). */

extern volatile unsigned vsync_counter;
unsigned vsync_routine(int mode);

int main(void)
{
    vsync_counter = 0x1234;
    if (vsync_routine(-1) != 0x1234)
        return 1;
    vsync_counter = 0x5678;
    if (vsync_routine(-1) != 0x5678)
        return 2;
    if (vsync_routine(0) != 0)
        return 3;
    return 0;
}

/* Runs until the runner stops it: a counter the loop keeps changing, so that the machine keeps
 * executing guest code (the debug server's tests query it while it runs). */
volatile unsigned spin_count;

int main(void)
{
    for (;;)
        ++spin_count;
}

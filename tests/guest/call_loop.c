/* Calls one function for ever with a growing argument: the debug server's dispatch break and cycle
 * watch fire on its entry (tests/debug). */
volatile unsigned call_loop_sum;

__attribute__((noinline)) void call_loop_step(unsigned value)
{
    call_loop_sum += value;
}

int main(void)
{
    for (unsigned i = 1;; ++i)
        call_loop_step(i);
}

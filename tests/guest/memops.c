/* Memory access forms, jump tables, indirect calls and libgcc arithmetic; main returns a checksum
 * the host test computes from the same source. */
#include "guest.h"
#include "memops_work.h"

int main(void)
{
    volatile unsigned seed = 0x1234567u;
    return (int)memops_work(seed);
}

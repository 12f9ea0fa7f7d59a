/* Runs the self-modifying routines of selfmod.S; returns 0 when each computed what its code, as
 * modified, computes, else the number of the first that did not. store_running_page runs last:
 * nothing runs in its page after its store, so the page's executed-code bits at the end are the
 * ones its own straight run left. */
unsigned patch_next(void);
unsigned patch_in_slot(void);
unsigned store_running_page(void);
unsigned store_new_page(void);
unsigned store_low_ram(void);

int main(void)
{
    if (patch_next() != 2)
        return 1;
    if (store_new_page() != 7)
        return 2;
    if (store_low_ram() != 14)
        return 3;
    if (patch_in_slot() != 1 + 3)
        return 5;
    if (store_running_page() != 0x1234 + 3)
        return 4;
    return 0;
}

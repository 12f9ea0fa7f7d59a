/* The sound data the SPU guest program uploads, shared with the host test that checks sound RAM
 * after the run: 256 ADPCM blocks of 16 bytes (header, flags, 14 data bytes). The first block
 * marks the loop start, the last one ends the loop with repeat. Plain C for both sides. */
#ifndef SPU_UPLOAD_H
#define SPU_UPLOAD_H

#define SPU_UPLOAD_ADDR 0x1000u /* above the four 1 KiB capture buffers */
#define SPU_UPLOAD_BYTES 4096u
#define SPU_UPLOAD_IRQ_ADDR 0x1800u /* inside the block */

static inline unsigned char spu_upload_byte(unsigned k)
{
    unsigned block = k >> 4, at = k & 15u;
    if (at == 0)
        return (unsigned char)(((block % 5u) << 4) | (block % 13u));
    if (at == 1)
        return (unsigned char)(block == 0 ? 4u : (block == 255u ? 3u : 0u));
    return (unsigned char)(k * 7u + block);
}

#endif

/* Read-only reader of CHD ("MComprHD") version 5 CD images: the small interface the disc image
   reader uses (open, header, metadata, one hunk at a time, close). Parent images are not
   supported; a file that needs one is refused. Plain C. */
#ifndef PSX_CHD_H
#define PSX_CHD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef enum chd_error {
    CHDERR_NONE = 0,
    CHDERR_NO_INTERFACE = 1,
    CHDERR_OUT_OF_MEMORY = 2,
    CHDERR_INVALID_FILE = 3,
    CHDERR_INVALID_PARAMETER = 4,
    CHDERR_INVALID_DATA = 5,
    CHDERR_FILE_NOT_FOUND = 6,
    CHDERR_REQUIRES_PARENT = 7,
    CHDERR_FILE_NOT_WRITEABLE = 8,
    CHDERR_READ_ERROR = 9,
    CHDERR_WRITE_ERROR = 10,
    CHDERR_CODEC_ERROR = 11,
    CHDERR_INVALID_PARENT = 12,
    CHDERR_HUNK_OUT_OF_RANGE = 13,
    CHDERR_DECOMPRESSION_ERROR = 14,
    CHDERR_COMPRESSION_ERROR = 15,
    CHDERR_CANT_CREATE_FILE = 16,
    CHDERR_CANT_VERIFY = 17,
    CHDERR_NOT_SUPPORTED = 18,
    CHDERR_METADATA_NOT_FOUND = 19,
    CHDERR_INVALID_METADATA_SIZE = 20,
    CHDERR_UNSUPPORTED_VERSION = 21,
    CHDERR_VERIFY_INCOMPLETE = 22,
    CHDERR_INVALID_METADATA = 23,
    CHDERR_INVALID_STATE = 24,
    CHDERR_OPERATION_PENDING = 25,
    CHDERR_NO_ASYNC_OPERATION = 26,
    CHDERR_UNSUPPORTED_FORMAT = 27
} chd_error;

enum { CHD_OPEN_READ = 1 };

#define CHD_MAKE_TAG(a, b, c, d) \
    (((u32)(u8)(a) << 24) | ((u32)(u8)(b) << 16) | ((u32)(u8)(c) << 8) | (u32)(u8)(d))
#define CDROM_TRACK_METADATA_TAG CHD_MAKE_TAG('C', 'H', 'T', 'R')
#define CDROM_TRACK_METADATA2_TAG CHD_MAKE_TAG('C', 'H', 'T', '2')

/* A CD frame as stored: a 2352-byte sector followed by 96 bytes of subcode. */
enum { CD_FRAME_SIZE = 2448, CD_SECTOR_SIZE = 2352, CD_SUBCODE_SIZE = 96 };

typedef struct chd_header {
    u32 length;         /* header length in bytes (124 for v5) */
    u32 version;
    u32 compression[4]; /* codec FourCCs; 0 = empty slot */
    u64 logicalbytes;
    u64 mapoffset;
    u64 metaoffset;
    u32 hunkbytes;
    u32 unitbytes;
    u32 hunkcount;      /* ceil(logicalbytes / hunkbytes) */
    u64 unitcount;
    u8 rawsha1[20];
    u8 sha1[20];
    u8 parentsha1[20];
} chd_header;

typedef struct chd_file chd_file;

/* mode must be CHD_OPEN_READ and parent must be null. */
chd_error chd_open(const char *filename, int mode, chd_file *parent, chd_file **chd);
void chd_close(chd_file *chd);
const chd_header *chd_get_header(chd_file *chd);
/* Decodes hunk hunknum into buffer (hunkbytes bytes). CD audio stays big-endian. Uses the file's
   own decoder, so one thread at a time. */
chd_error chd_read(chd_file *chd, u32 hunknum, void *buffer);

/* Decoding on several threads at once: each thread other than chd_read's brings a decoder of its
   own (codec state and scratch), created for one file and destroyed before it is closed. */
typedef struct chd_decoder chd_decoder;
chd_decoder *chd_decoder_create(chd_file *chd); /* null when the codecs cannot be set up */
void chd_decoder_destroy(chd_decoder *decoder);
chd_error chd_read_with(chd_file *chd, chd_decoder *decoder, u32 hunknum, void *buffer);
/* Entry searchindex (0-based) among the entries tagged searchtag; copies at most outputlen
   bytes, reports the full length. CHDERR_METADATA_NOT_FOUND (19) only when no such entry
   exists; a broken chain gives another error. */
chd_error chd_get_metadata(chd_file *chd, u32 searchtag, u32 searchindex, void *output,
                           u32 outputlen, u32 *resultlen, u32 *resulttag, u8 *resultflags);

/* Helpers shared with the tests' own encoder and the raw sector checks (disc/cd_sector_check.h). */
/* CRC-16/CCITT-FALSE (polynomial 0x1021, initial value 0xFFFF), as the hunk and map checks use. */
u16 chd_crc16(const void *data, u32 length);
/* Writes the sync pattern and the P and Q parity of a Mode 1 or Mode 2 Form 1 sector. */
void chd_cd_rebuild_ecc(u8 sector[CD_SECTOR_SIZE]);
/* 1 when the P and Q parity a Mode 1 or Mode 2 Form 1 sector holds are those of its bytes. */
int chd_cd_parity_matches(const u8 sector[CD_SECTOR_SIZE]);

PSX_EXTERN_C_END

#endif

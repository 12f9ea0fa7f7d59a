# cmake -DINPUT=<loader.bin> -DOUTPUT=<header> -P bin2h.cmake: the loader's bytes as a C array.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
set(body "")
set(line "")
set(count 0)
math(EXPR last "${digits} - 2")
foreach(at RANGE 0 ${last} 2)
  string(SUBSTRING "${hex}" ${at} 2 byte)
  string(APPEND line "0x${byte},")
  math(EXPR count "${count} + 1")
  if(count EQUAL 16)
    string(APPEND body "    ${line}\n")
    set(line "")
    set(count 0)
  endif()
endforeach()
if(NOT line STREQUAL "")
  string(APPEND body "    ${line}\n")
endif()
file(WRITE ${OUTPUT} "/* The interpreter-only backend's disc loader (platform/interp_loader/), as built for the ROM;
 * the interp_loader_in_sync test checks it against the source. Rewritten by building the target
 * update_interp_loader. */
#ifndef PSX_INTERP_LOADER_CODE_H
#define PSX_INTERP_LOADER_CODE_H

static const unsigned char kInterpLoaderCode[] = {
${body}};

#endif
")

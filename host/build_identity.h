// The identity of this build: 64 lower-case hexadecimal digits, fixed when the build is configured.
#pragma once

const char *psx_build_identity();

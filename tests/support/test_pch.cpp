// The translation unit the shared precompiled test headers are built with; it has no code of its own.

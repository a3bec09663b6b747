/* Stands in for libswscale with all but its first function missing. */
unsigned swscale_version(void) { return 0; }

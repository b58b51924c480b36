/* The public header must compile as plain C11. */
#include "wp4filter.h"

int wp4_header_c11_probe(void) { return (int)sizeof(WpfSave); }

// Internal helpers shared by the entry points and the decoder.
#ifndef WP4_FRAME_STATE_H
#define WP4_FRAME_STATE_H

#include "wp4filter.h"

namespace wp4 {

// The decoder defaults that VwStreamOpen stores: every field of the record
// but StreamPos, and Position 0 in every tab record (their other members are
// left alone).
void SetDefaults(WpfSave *s);

}  // namespace wp4

#endif

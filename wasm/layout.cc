// The WebAssembly module's one source of its own: the C interface's
// structures as dnc.js reads and writes them in the module's memory.
// dnc.js keeps these offsets as constants; a change to dnc.h that moves a
// field fails the build here instead of misreading memory there.
#include <cstddef>

#include "dnc/dnc.h"

static_assert(sizeof(void*) == 4, "dnc.js reads 32-bit pointers");

static_assert(offsetof(dnc_status, code) == 0);
static_assert(offsetof(dnc_status, line) == 8);
static_assert(offsetof(dnc_status, column) == 16);
static_assert(offsetof(dnc_status, token) == 24);
static_assert(offsetof(dnc_status, message) == 32);
static_assert(sizeof(dnc_status) == 544);

static_assert(offsetof(dnc_decode_options, key_given) == 0);
static_assert(offsetof(dnc_decode_options, key) == 4);
static_assert(offsetof(dnc_decode_options, keep_padding) == 8);
static_assert(offsetof(dnc_decode_options, salvage) == 12);
static_assert(offsetof(dnc_decode_options, fill) == 16);
static_assert(offsetof(dnc_decode_options, threads) == 20);
static_assert(offsetof(dnc_decode_options, on_fault) == 24);
static_assert(offsetof(dnc_decode_options, on_key_search) == 28);
static_assert(offsetof(dnc_decode_options, context) == 32);
static_assert(sizeof(dnc_decode_options) == 36);

static_assert(offsetof(dnc_salvage_summary, faults) == 0);
static_assert(offsetof(dnc_salvage_summary, lines_filled) == 8);
static_assert(offsetof(dnc_salvage_summary, tokens_filled) == 16);
static_assert(offsetof(dnc_salvage_summary, bytes_filled) == 24);
static_assert(sizeof(dnc_salvage_summary) == 32);

static_assert(offsetof(dnc_info, marker_known) == 0);
static_assert(offsetof(dnc_info, marker_is_ours) == 4);
static_assert(offsetof(dnc_info, marker) == 8);
static_assert(offsetof(dnc_info, key_known) == 20);
static_assert(offsetof(dnc_info, key) == 24);
static_assert(offsetof(dnc_info, line_ends) == 28);
static_assert(offsetof(dnc_info, tokens) == 32);
static_assert(offsetof(dnc_info, plain_bytes) == 40);
static_assert(offsetof(dnc_info, end_spaces) == 48);
static_assert(offsetof(dnc_info, well_formed) == 52);
static_assert(offsetof(dnc_info, fault) == 56);
static_assert(sizeof(dnc_info) == 600);

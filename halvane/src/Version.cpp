/*
 * Exports the version text with C linkage, so the symbol stays unmangled.
 */
#include "halvane/Version.h"

extern "C" const char* HalvaneVersion() {
    return HALVANE_VERSION_TEXT;
}

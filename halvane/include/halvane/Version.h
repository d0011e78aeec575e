#pragma once

// The library's version text "major.minor.patch", as built.
extern "C" const char* HalvaneVersion();

// The name the plug-in file is installed under: 64-bit viewers load only
// the .sph extension, so that build names itself that way in its version
// resource and its message boxes. Plain macros only: windres reads this
// file as well as the C++ compiler, and both define _WIN64 for x86-64.

#ifndef ORV_PLUGIN_FILE_NAME_H
#define ORV_PLUGIN_FILE_NAME_H

#ifdef _WIN64
#define TOBRI_PLUGIN_FILE_NAME "tobri--.sph"
#else
#define TOBRI_PLUGIN_FILE_NAME "tobri--.spi"
#endif

#endif

// Resource identifiers shared by tobri.rc and the dialog procedures. Plain
// macros only: windres reads this file as well as the C++ compiler.

#ifndef ORV_PLUGIN_RESOURCE_H
#define ORV_PLUGIN_RESOURCE_H

#define IDD_ABOUT 101
#define IDD_CONFIG 102

#define IDC_NO_DUPLICATE 1001
#define IDC_ALL_PICTURES 1002
#define IDC_MESSAGES 1003

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif

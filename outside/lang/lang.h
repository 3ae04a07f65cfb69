// Numbers shared by both language libraries' scripts.
#define IDD_STATUS 102
#define IDD_HELPPAGES 103
#define IDD_VERSION 104
#define IDR_ACCEL 90
#define IDI_PRINTER 621
#define IDB_LIGHTUNIT 585

// Numbers are neither consecutive nor sorted across the groups, so look through the whole list
// before adding one.
#define IDC_ANIMATION 210
#define IDC_STATUSTEXT 212
#define IDC_DETAILS 214
#define IDC_TROUBLE 215
#define IDC_SPARE 216
#define IDC_TROUBLE_NOTE 241

#define IDM_SERVICECALL 91
#define IDM_VERSION 912

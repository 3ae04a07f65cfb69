// Numbers of the test module's resources.
#ifndef RESTEST_H
#define RESTEST_H
#define IDD_MAIN 102
#define IDC_TEXT 1001
#define IDS_HELLO 1
#define IDS_LAST 15
#define IDS_JAPANESE 10016
#define IDR_TABLE 1025
#define RT_PAPER 513
#endif

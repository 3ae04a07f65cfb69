// Resource types and names of the model module.
#ifndef MODELRES_H
#define MODELRES_H
#define RT_PAPER_TABLE 513
#define RT_MODEL_RECORD 514
#define RT_MAP 521
#define RT_DEVMODE_ANSI 522
#define RT_DEVMODE_WIDE 523
#define IDR_PAPER_TABLE 1025
#define IDR_MODEL 102
#define IDR_MAP 1028
#endif

/* The interface of the Mitsubishi CP-series vendor library ("CPUSBXPK.dll"):
 * CPUX calls serve every model, CPU9 calls the CP9000 and CP9550 models.
 * Every call returns 0 on success, else one of the library's result codes.
 * A unit is named by its 12-byte search record; parameter blocks are byte
 * blocks of fixed size with little-endian fields. A plain C header, so the
 * fake library of the tests is built against the same declarations as the
 * driver. */
#ifndef TAVOLUX_MITSU_API_H
#define TAVOLUX_MITSU_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MITSU_RECORD_BYTES 12   /* model code at 2, unit id (6 characters) at 4, paper code at 10 */
#define MITSU_PARAMS_BYTES 48   /* CP9 print parameters */
#define MITSU_PARAMSX_BYTES 36  /* CPUX print parameters */
#define MITSU_PARAMS2_BYTES 16  /* CPU9SetPrintParameter2 block */

/* Result codes the driver looks at. */
#define MITSU_OK 0
#define MITSU_PRINTING_BUSY 102
#define MITSU_PRINTING_READY 103

/* Rows to send: bits points at the first memory row (rows are stored bottom
 * line first, rowBytes apart, blue-green-red); the rectangle is in print
 * raster coordinates (top line 0), right and bottom exclusive. */
typedef struct MitsuImageDesc {
    const uint8_t* bits;
    int32_t rowBytes;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} MitsuImageDesc;

typedef int32_t (*CPUXInit_fn)(void);
/* records: null with size 0 to learn the count, else count x 12 bytes. */
typedef int32_t (*CPUXSearchPrinters_fn)(uint8_t* records, int32_t size, int32_t* unused, int32_t* count);
typedef int32_t (*CPUXCheckPrinter_fn)(const uint8_t* record);
typedef int32_t (*CPU9CheckPrinter_fn)(int32_t zero, const uint8_t* record);
typedef int32_t (*CPUXSetPrintParameter_fn)(const uint8_t* params, const uint8_t* record);
typedef int32_t (*CPU9SetPrintParameter_fn)(const uint8_t* params, int32_t one, int32_t* jobId, const uint8_t* record);
typedef int32_t (*CPU9SetPrintParameter2_fn)(const uint8_t* block, const uint8_t* record);
typedef int32_t (*CPUXSendImage_fn)(const MitsuImageDesc* image, int32_t zero, int32_t minusOne, const uint8_t* record);
typedef int32_t (*CPU9SendImage2_fn)(const MitsuImageDesc* image, int32_t zero, int32_t seven, const uint8_t* params,
                                     const uint8_t* record);
typedef int32_t (*CPU955SendImage2_fn)(const MitsuImageDesc* image, int32_t zero, int16_t aptMode1, int16_t aptMode0,
                                       int16_t colorTableIdx, const uint8_t* params, const uint8_t* record);
/* Sends and prints. */
typedef int32_t (*CPUXSendImagePrint3020Ex_fn)(const MitsuImageDesc* image, int32_t zero, int32_t minusOne1,
                                               int32_t minusOne2, int32_t zero1, int32_t zero2,
                                               const uint8_t* record);
typedef int32_t (*CPUXPrintOut_fn)(const uint8_t* record);
typedef int32_t (*CPU9PrintOut_fn)(int32_t* jobId, const uint8_t* record);
typedef int32_t (*CPU9PrintJobCancel_fn)(const uint8_t* record);
/* done: 0 while printing. */
typedef int32_t (*CPU9CheckPrintEnd_fn)(int32_t jobId, int32_t* done, const uint8_t* record);
/* remain[0]: the remaining count in its low 16 bits. */
typedef int32_t (*CPU9CheckPaperRemain_fn)(uint32_t remain[2], const uint8_t* record);
typedef int32_t (*CPUXGetTotalPrintCount_fn)(int32_t* count, const uint8_t* record);
typedef int32_t (*CPU9GetTotalPrintCount_fn)(int32_t* count, const uint8_t* record);

#ifdef __cplusplus
}
#endif

#endif

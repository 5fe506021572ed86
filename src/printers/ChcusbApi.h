/* The chcusb interface of the dye-sublimation vendor libraries (Kodak 6800,
 * Shinko 1245, Shinko 2145). The 6800 and 1245 libraries export these names
 * as they stand; the 2145 library puts "S2145_" before each of them.
 *
 * Conventions of every call that takes a status: the library writes a
 * 16-bit status code through the last argument (0 = no error; the busy and
 * error codes are listed with each driver) and returns 1, or at least
 * nonzero, on success. A plain C header, so the fake libraries of the tests
 * are built against the same declarations as the drivers. */
#ifndef TAVOLUX_CHCUSB_API_H
#define TAVOLUX_CHCUSB_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the tables the library fills. */
#define CHCUSB_MAX_PRINTERS 128
#define CHCUSB_SERIAL_BYTES 8
#define CHCUSB_LABEL_BYTES 23
#define CHCUSB_MTF_BYTES 36

/* Numbers of the printer information blocks. */
#define CHCUSB_INFO_MEDIA 0   /* paper kind or paper list; on set: the job set-up block */
#define CHCUSB_INFO_VALUES 4  /* five (or six) 32-bit values */
#define CHCUSB_INFO_FINISH 20 /* the finish (matte or glossy) of the job */
#define CHCUSB_INFO_LABEL 25  /* the label block: printer id, then the label text */

typedef uint16_t chcusb_status_t;

/* Opens the connection to the library's printers. */
typedef int32_t (*chcusb_open_fn)(chcusb_status_t* status);
typedef void (*chcusb_close_fn)(void);
/* Printer ids, one byte each; returns how many were listed. */
typedef uint16_t (*chcusb_listupPrinter_fn)(uint8_t ids[CHCUSB_MAX_PRINTERS]);
/* Serial numbers, 8 bytes each; returns how many were listed. */
typedef uint16_t (*chcusb_listupPrinterSN_fn)(uint8_t serials[CHCUSB_MAX_PRINTERS * CHCUSB_SERIAL_BYTES]);
/* Labels, 23 bytes each; returns how many were listed. */
typedef uint16_t (*chcusb_listupPrinterLbl_fn)(uint8_t labels[CHCUSB_MAX_PRINTERS * CHCUSB_LABEL_BYTES]);
/* Returns the id now selected. */
typedef uint8_t (*chcusb_selectPrinter_fn)(uint8_t id, chcusb_status_t* status);
/* The serial's first four and last four bytes, each read as a little-endian 32-bit value. */
typedef int32_t (*chcusb_selectPrinterSN_fn)(uint32_t first, uint32_t last, chcusb_status_t* status);
typedef int32_t (*chcusb_selectPrinterLbl_fn)(const uint8_t label[CHCUSB_LABEL_BYTES], chcusb_status_t* status);
/* size: the buffer's size in, the bytes filled out. */
typedef int32_t (*chcusb_getPrinterInfo_fn)(uint16_t number, uint8_t* buffer, uint32_t* size);
typedef int32_t (*chcusb_setPrinterInfo_fn)(uint16_t number, const void* data, uint32_t* size,
                                            chcusb_status_t* status);
typedef int32_t (*chcusb_imageformat_fn)(uint16_t format, uint16_t components, uint16_t depth, uint16_t width,
                                         uint16_t height, chcusb_status_t* status);
typedef int32_t (*chcusb_copies_fn)(uint16_t copies, chcusb_status_t* status);
typedef int32_t (*chcusb_startpage_fn)(uint16_t* pageId, chcusb_status_t* status);
/* One line of RGB bytes; size: the byte count in, the bytes taken out. */
typedef int32_t (*chcusb_write_fn)(const uint8_t* line, uint32_t* size, chcusb_status_t* status);
typedef int32_t (*chcusb_endpage_fn)(chcusb_status_t* status);
typedef int32_t (*chcusb_cancelCopies_fn)(uint16_t pageId, chcusb_status_t* status);
/* Returns 1 when the selected printer reports no error, else 0 with its code. */
typedef int32_t (*chcusb_status_fn)(chcusb_status_t* status);
typedef int32_t (*chcusb_statusAll_fn)(uint8_t ids[CHCUSB_MAX_PRINTERS], chcusb_status_t statuses[CHCUSB_MAX_PRINTERS]);
/* Input and output ICC profile files (null names take the table out), the
 * rendering intent, then six tone tables the drivers pass as null. */
typedef int32_t (*chcusb_setIcctable_fn)(const char* inputIcc, const char* outputIcc, uint16_t intent,
                                         uint8_t* inToneR, uint8_t* inToneG, uint8_t* inToneB,
                                         uint8_t* outToneR, uint8_t* outToneG, uint8_t* outToneB,
                                         chcusb_status_t* status);
/* Reads an MTF file into a 36-byte table. */
typedef int32_t (*chcusb_getMtf_fn)(const char* file, uint8_t table[CHCUSB_MTF_BYTES], chcusb_status_t* status);
/* Hands the table to the printer; null takes it out. */
typedef void (*chcusb_setmtf_fn)(const uint8_t* table);
typedef int32_t (*chcusb_makeGamma_fn)(uint16_t k, uint8_t* toneR, uint8_t* toneG, uint8_t* toneB);
typedef int32_t (*chcusb_getGamma_fn)(const char* file, uint8_t* toneR, uint8_t* toneG, uint8_t* toneB,
                                      chcusb_status_t* status);
/* Starts the library's worker threads for that many printers. */
typedef int32_t (*chcusb_MakeThread_fn)(uint16_t count);
typedef int32_t (*chcusb_AttachThreadCount_fn)(uint16_t* count, uint16_t* maximum);
typedef int32_t (*chcusb_ReleaseThread_fn)(int32_t* result);
typedef int32_t (*chcusb_setPrinterToneCurve_fn)(uint16_t value, uint16_t kind, uint16_t number);
typedef int32_t (*chcusb_getPrinterToneCurve_fn)(uint16_t value, uint16_t kind, uint16_t* curve);
typedef int32_t (*chcusb_resetPrinter_fn)(chcusb_status_t* status);

#ifdef __cplusplus
}
#endif

#endif

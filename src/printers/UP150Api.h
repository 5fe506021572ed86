/* The interface of the Sony UP150 vendor library ("ctrl150.dll"). A unit is
 * named by its 1292-byte connection record; calls return 0 on success. The
 * end of a print arrives later: the library calls the notification function
 * given to PrintData, from a thread of its own, with the context given
 * there, the message (UP150_MSG_RESULT or UP150_MSG_RESULT2) and the result
 * code. A plain C header, so the fake library of the tests is built against
 * the same declarations as the driver. */
#ifndef TAVOLUX_UP150_API_H
#define TAVOLUX_UP150_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UP150_CONNECTION_BYTES 1292
#define UP150_INIT_BYTES 24     /* 16-bit words: 0 = 2, 2 = finish, 8/10 = x/y offset, 12/14 = width/height, 22 = sheet kind */
#define UP150_STATUS_BYTES 128  /* 32-bit status words 8..0x48, byte 4, media byte 0x70, page width 0x72, height 0x74 */
#define UP150_COLOR_BYTES 14    /* seven 16-bit settings: red, green, blue, dark, light, sharpness, gamma */

#define UP150_MSG_RESULT 0x1400
#define UP150_MSG_RESULT2 2025

typedef void (*up150_notify_fn)(void* context, uint32_t message, int32_t code);

/* buffer null: the number of units; else count x 1292 bytes filled, 0. */
typedef int32_t (*GetConnectionInfo_fn)(uint8_t* buffer);
typedef int32_t (*ReservePrinter_fn)(const uint8_t* connection);
typedef int32_t (*ReleasePrinter_fn)(const uint8_t* connection);
typedef int32_t (*InitializePrinter_fn)(const uint8_t* connection, const uint8_t* init);
typedef int32_t (*CheckStatus_fn)(const uint8_t* connection, uint8_t* status);
/* The first picture of a two-picture split sheet: top-down RGB rows. */
typedef int32_t (*SetPrintData_fn)(const uint8_t* connection, const uint8_t* rgb, uint32_t size);
typedef int32_t (*ColorAdjust_fn)(const uint8_t* connection, const uint8_t* settings, int32_t zero1, int32_t zero2,
                                  int32_t zero3, int32_t zero4, int32_t zero5);
typedef int32_t (*SetQuantity_fn)(const uint8_t* connection, int32_t copies);
/* Starts the print of width x height top-down RGB rows (sizes from init). */
typedef int32_t (*PrintData_fn)(const uint8_t* connection, const uint8_t* init, const uint8_t* rgb,
                                up150_notify_fn notify, void* context);
typedef int32_t (*StopPrint_fn)(const uint8_t* connection);
/* Offered by the library; the driver does not call them. */
typedef int32_t (*GetPrintingNumber_fn)(const uint8_t* connection, int32_t* number);
typedef int32_t (*Print_fn)(const uint8_t* connection);
typedef int32_t (*LutSend_fn)(const uint8_t* connection, const uint8_t* lut, uint32_t size);
typedef int32_t (*LutGet_fn)(const uint8_t* connection, uint8_t* lut, uint32_t size);
typedef int32_t (*ColorSense_fn)(const uint8_t* connection, uint8_t* block);

#ifdef __cplusplus
}
#endif

#endif

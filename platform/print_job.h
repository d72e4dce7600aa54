// The support layer's printer: a headless stand-in that keeps each page as
// a 24-bit image, records the rectangles printed on it, and writes each
// page as a PNG file into a folder when one is set. The page size and the
// two resolutions are the printer's settings (a US letter page at 72 dots
// per inch until changed).
#pragma once

#include <cstdint>
#include <vector>

struct KvlImage;

struct KvlPrintRect {
    int32_t left, top, right, bottom;
};

struct KvlPrintedPage {
    std::vector<KvlPrintRect> rects; // in the order printed
};

struct KvlPrintJob;

// Printer settings for jobs started afterwards. Sizes in dots, at least 1.
void KvlPrinterSetup(int32_t pageWidth, int32_t pageHeight, int32_t horizontalDpi, int32_t verticalDpi);
// A folder to write "page-N.png" (N from 1) into as each page ends; null or
// empty writes none.
void KvlPrinterSetPngFolder(const char *folder);
// Makes starting a job fail (a test setting).
void KvlPrinterFailStarts(bool fail);

// A job with its first page begun; null when it cannot start.
KvlPrintJob *KvlPrintJobStart(void);
void KvlPrintJobPageSize(const KvlPrintJob *job, int32_t *width, int32_t *height);
void KvlPrintJobResolution(const KvlPrintJob *job, int32_t *horizontal, int32_t *vertical);
// Ends the current page and begins the next; false when that fails.
bool KvlPrintJobNewPage(KvlPrintJob *job);
// Draws the image scaled into the rectangle of the current page (clipped to it).
bool KvlPrintJobDrawImage(KvlPrintJob *job, KvlImage *image, const KvlPrintRect &rect);
// Records a rectangle on the current page.
bool KvlPrintJobRect(KvlPrintJob *job, const KvlPrintRect &rect);
// Ends the last page and the job, and frees it.
void KvlPrintJobEnd(KvlPrintJob *job);

// The pages of the last job that ended.
const std::vector<KvlPrintedPage> &KvlPrinterLastPages(void);

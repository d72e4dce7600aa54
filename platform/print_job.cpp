// The headless printer.
#include "platform/print_job.h"

#include <cstdio>
#include <png.h>
#include <string>

#include "platform/image.h"

// One job in progress. Size and resolution are copied from the printer at the start, so later
// setup calls don't affect it. Only the current page's pixels are kept, while pages keeps the
// rects of every page so far.
struct KvlPrintJob {
    int32_t width, height, hdpi, vdpi;
    std::vector<uint8_t> page; // RGB, white when begun
    std::vector<KvlPrintedPage> pages;
    int32_t written = 0;
};

namespace {

struct Printer {
    int32_t width = 612, height = 792, hdpi = 72, vdpi = 72;
    std::string folder;
    bool failStarts = false;
    std::vector<KvlPrintedPage> last;
};

Printer &ThePrinter() {
    // Made once and never destroyed: shut-down run from a static destructor still finds it.
    static Printer &p = *new Printer;
    return p;
}

void BeginPage(KvlPrintJob *job) {
    // The same buffer serves each page in turn and is filled white again here; the new entry in
    // pages makes pages.back() the current page.
    job->page.assign(static_cast<size_t>(job->width) * static_cast<size_t>(job->height) * 3, 0xFF);
    job->pages.emplace_back();
}

bool WritePage(KvlPrintJob *job) {
    const std::string &folder = ThePrinter().folder;
    // Counted even when no folder is set, so a folder set in mid-job gets files numbered by page:
    // set during page 3, it starts with page-3.png.
    ++job->written;
    if (folder.empty()) return true;
    std::string path = folder + "/page-" + std::to_string(job->written) + ".png";
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(job->width);
    png.height = static_cast<png_uint_32>(job->height);
    png.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows are packed, which matches the page buffer's
    // width * 3 bytes per row.
    return png_image_write_to_file(&png, path.c_str(), 0, job->page.data(), 0, nullptr) != 0;
}

} // namespace

void KvlPrinterSetup(int32_t pageWidth, int32_t pageHeight, int32_t horizontalDpi, int32_t verticalDpi) {
    Printer &p = ThePrinter();
    p.width = pageWidth >= 1 ? pageWidth : 1;
    p.height = pageHeight >= 1 ? pageHeight : 1;
    p.hdpi = horizontalDpi >= 1 ? horizontalDpi : 1;
    p.vdpi = verticalDpi >= 1 ? verticalDpi : 1;
}

void KvlPrinterSetPngFolder(const char *folder) { ThePrinter().folder = folder != nullptr ? folder : ""; }
void KvlPrinterFailStarts(bool fail) { ThePrinter().failStarts = fail; }

KvlPrintJob *KvlPrintJobStart(void) {
    // The limit is 67,108,864 dots, or 201,326,592 bytes at three per dot. The product is taken in
    // 64 bits, since two large int32 sizes would overflow before the comparison.
    Printer &p = ThePrinter();
    // A page larger than this would not be kept in memory.
    if (p.failStarts || int64_t{p.width} * p.height > (int64_t{1} << 26)) return nullptr;
    auto *job = new KvlPrintJob{p.width, p.height, p.hdpi, p.vdpi, {}, {}, 0};
    BeginPage(job);
    return job;
}

void KvlPrintJobPageSize(const KvlPrintJob *job, int32_t *width, int32_t *height) {
    *width = job != nullptr ? job->width : 0;
    *height = job != nullptr ? job->height : 0;
}

void KvlPrintJobResolution(const KvlPrintJob *job, int32_t *horizontal, int32_t *vertical) {
    *horizontal = job != nullptr ? job->hdpi : 0;
    *vertical = job != nullptr ? job->vdpi : 0;
}

bool KvlPrintJobNewPage(KvlPrintJob *job) {
    // When the write fails no new page begins, and the current page keeps its pixels and rects.
    if (job == nullptr || !WritePage(job)) return false;
    BeginPage(job);
    return true;
}

bool KvlPrintJobDrawImage(KvlPrintJob *job, KvlImage *image, const KvlPrintRect &r) {
    if (job == nullptr || image == nullptr || image->width < 1 || image->height < 1) return false;
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (w < 1 || h < 1) return false;
    KvlPixels px{};
    if (!KvlImageBeginPixels(image, &px)) return false;
    for (int32_t y = r.top > 0 ? r.top : 0; y < r.bottom && y < job->height; ++y) {
        // Walks the page's dots and picks the nearest source pixel at or before each, without
        // smoothing. The offset is measured from r.top even when the loop starts at 0, so clipping
        // doesn't shift the picture. For 100 image rows in a rect from 50 to 250, y 151 reads row
        // 101 * 100 / 200 = 50. As y - r.top is below h, the row stays inside the image.
        int32_t sy = static_cast<int32_t>(int64_t{y - r.top} * image->height / h);
        for (int32_t x = r.left > 0 ? r.left : 0; x < r.right && x < job->width; ++x) {
            int32_t sx = static_cast<int32_t>(int64_t{x - r.left} * image->width / w);
            uint32_t rgb = KvlPixelToRgb(px, KvlPixelGet(px, sx, sy));
            uint8_t *d = job->page.data() + (static_cast<size_t>(y) * static_cast<size_t>(job->width) + x) * 3;
            d[0] = static_cast<uint8_t>(rgb >> 16);
            d[1] = static_cast<uint8_t>(rgb >> 8);
            d[2] = static_cast<uint8_t>(rgb);
        }
    }
    KvlImageEndPixels(image);
    return true;
}

bool KvlPrintJobRect(KvlPrintJob *job, const KvlPrintRect &rect) {
    if (job == nullptr || job->pages.empty()) return false;
    job->pages.back().rects.push_back(rect);
    return true;
}

void KvlPrintJobEnd(KvlPrintJob *job) {
    if (job == nullptr) return;
    WritePage(job);
    // The rect lists move to the printer before the job is deleted; this replaces the previous
    // job's pages.
    ThePrinter().last = std::move(job->pages);
    delete job;
}

// This refers to the printer's own list, so its contents change when another job ends; copy it to
// keep them.
const std::vector<KvlPrintedPage> &KvlPrinterLastPages(void) { return ThePrinter().last; }

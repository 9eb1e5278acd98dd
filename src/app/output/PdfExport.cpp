/*
 * Turns a document's current page into a one-page PDF that holds a single JPEG picture.
 * SaveDocumentToPdf picks the pixel size and quality from a preset. SavePageToJpgStream then draws
 * the page in bands, and TBandEncoder encodes them on a worker thread into a TBlockSink held in
 * memory. WritePdf writes the catalog, pages, page, image and content objects around those bytes,
 * followed by a cross-reference table of their offsets. WriteJpegAsPdf does the same for a JPEG
 * that is already in a stream, and ExportToPdf works on a prepared copy of the page and reports
 * failures as one localized EOutputError.
 */
#include "app/output/PdfExport.h"

#include <cmath>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QApplication>

#include "app/Localizer.h"
#include "app/Units.h"
#include "app/project/DtpHelper.h"
#include "app/shapes/ProjectInfoShape.h"
#include "document/resources/formats/JpgFormat.h"
#include "document/shapes/Rendering.h"
#include "document/view/Document.h"
#include "document/view/Page.h"
#include "foundation/Stream.h"
#include "raster/Bitmap32.h"

namespace kdl {
namespace {

// libjpeg's largest side.
constexpr std::int32_t kMaxJpegSide = 65500;

// Failures of the PDF export that reach this point all show the user the same localized message,
// whatever their cause.
[[noreturn]] void FailExport() {
  throw EOutputError(Localizer().GetString("Messages", "PDFSavingError"));
}

void Put(TStream& file, const std::string& text) {
  file.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

std::string Num(std::int64_t value) { return std::to_string(value); }

// Cross-reference entries take the stream's position as their offset, kept as 32 bits for the
// ten-digit xref field.
std::uint32_t Offset(TStream& file) { return static_cast<std::uint32_t>(file.Position()); }

// Copies exactly size bytes, starting at jpeg's current position.
void CopyJpeg(TStream& file, TStream& jpeg, std::int64_t size) {
  // The buffer is at most 1 MiB and no larger than the picture; for example, 2.5 MiB goes over as
  // 1 MiB, 1 MiB and then 0.5 MiB.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, 1 << 20)));
  while (size > 0) {
    const std::int64_t chunk = std::min<std::int64_t>(size, static_cast<std::int64_t>(buffer.size()));
    jpeg.ReadBuffer(buffer.data(), chunk);
    file.WriteBuffer(buffer.data(), chunk);
    size -= chunk;
  }
}

// The encoder's bytes in blocks of a fixed size: no block is ever copied
// into a larger one, and no spare capacity is held beyond the last block.
class TBlockSink : public TStream {
 public:
  // The sink is write-only, so reading always yields nothing.
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    for (std::int64_t left = count; left > 0;) {
      // A new block starts when there is none yet or the last one is full, so every block except
      // the last is always full.
      if (blocks_.empty() || used_ == kBlockSize) {
        blocks_.push_back(std::make_unique<char[]>(kBlockSize));
        used_ = 0;
      }
      // For example, with used_ at 1048000 a write of 1000 bytes puts 576 bytes here and the
      // remaining 424 into a fresh block.
      const std::int64_t n = std::min(left, kBlockSize - used_);
      std::copy_n(bytes, n, blocks_.back().get() + used_);
      used_ += n, bytes += n, left -= n, size_ += n;
    }
    return count;
  }
  // Only the position that writing reached is known.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // Only a query of the current or end position (offset 0, not from the beginning) is answered,
    // and both equal the number of bytes written.
    if (offset != 0 || origin == soBeginning) throw EStreamError("Invalid stream operation");
    return size_;
  }
  std::int64_t Size() override { return size_; }
  void WriteTo(TStream& file) const {
    for (std::size_t i = 0; i < blocks_.size(); ++i)
      file.WriteBuffer(blocks_[i].get(), i + 1 < blocks_.size() ? kBlockSize : used_);
  }

 private:
  static constexpr std::int64_t kBlockSize = std::int64_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::int64_t used_ = 0;
  std::int64_t size_ = 0;
};

}  // namespace

// The table has count + 1 entries, because object 0 is the free head with generation 65535.
// offsets[i] belongs to object i + 1, and each line is exactly 20 bytes, as the format requires.
void WritePdfXref(TStream& file, const std::vector<std::uint32_t>& offsets, int count) {
  Put(file, "xref\n");
  Put(file, "0 " + Num(count + 1) + "\n");
  Put(file, "0000000000 65535 f \n");
  for (int i = 0; i < count; ++i) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010u 00000 n \n", offsets[static_cast<std::size_t>(i)]);
    Put(file, entry);
  }
}

void WritePdfContentObject(TStream& file, int objectNumber, int ptWidth, int ptHeight) {
  // The cm matrix stretches the image's unit square to ptWidth by ptHeight points, so the picture
  // fills the page; /Length is the exact byte count of this text.
  const std::string content = "q\n" + Num(ptWidth) + " 0 0 " + Num(ptHeight) + " 0 0 cm\n/Im0 Do\nQ\n";
  Put(file, Num(objectNumber) + " 0 obj\n");
  Put(file, "<< /Length " + Num(static_cast<std::int64_t>(content.size())) + " >>\n");
  Put(file, "stream\n");
  Put(file, content);
  Put(file, "endstream\n");
  Put(file, "endobj\n");
}

namespace {

// The one-page file around jpegSize bytes that writeJpeg puts in place.
int WritePdf(std::int64_t jpegSize, TPixelSize pixels, TPageSizeMM page, const std::string& fileName,
             const std::function<void(TStream& file)>& writeJpeg) {
  const std::int32_t ptW = MMToPixels(72, page.Width);
  const std::int32_t ptH = MMToPixels(72, page.Height);
  // A picture without bytes would give an image without data.
  if (jpegSize <= 0) return kPdfNoJpeg;
  // EFCreateError becomes kPdfCannotCreate and any other std::exception becomes kPdfWriteError;
  // other throws pass through.
  try {
    WriteFileAtomically(fileName, [&](TStream& file) {
      std::vector<std::uint32_t> offsets;
      // Each offset is pushed just before its object is written, so offsets[n - 1] is the position
      // of object n.
      Put(file, "%PDF-1.2\n");
      offsets.push_back(Offset(file));
      Put(file, "1 0 obj\n<<\n/Type /Catalog\n/Pages 2 0 R\n/OpenAction [3 0 R /XYZ -32768 -32768 1 ]\n>>\nendobj\n");
      offsets.push_back(Offset(file));
      Put(file, "2 0 obj\n<<\n/Type /Pages\n/Kids [ 3 0 R ]\n/Count 1\n>>\nendobj\n");
      offsets.push_back(Offset(file));
      Put(file,
          "3 0 obj\n<<\n/Type /Page\n/Parent 2 0 R\n/Resources\n<<\n/XObject << /Im0 4 0 R >>\n"
          "/ProcSet [ /PDF /ImageC ]\n>>\n/MediaBox [ 0 0 " +
              Num(ptW) + " " + Num(ptH) + " ]\n/Contents 5 0 R\n>>\nendobj\n");
      offsets.push_back(Offset(file));
      // /Length must equal what writeJpeg writes, which is jpegSize, fixed before the file is
      // opened. /Width and /Height are in pixels, while the page is in points.
      Put(file, "4 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Name /Im0\n/Width " + Num(pixels.Width) +
                    "\n/Height " + Num(pixels.Height) +
                    "\n/BitsPerComponent 8\n/Filter [/DCTDecode]\n/ColorSpace /DeviceRGB\n/Length " +
                    Num(jpegSize) + " >>\nstream\n");
      writeJpeg(file);
      Put(file, "endstream\nendobj\n");
      offsets.push_back(Offset(file));
      WritePdfContentObject(file, 5, ptW, ptH);
      // startxref must point at the "xref" keyword, so the position is taken before the table is
      // written.
      const std::uint32_t xref = Offset(file);
      WritePdfXref(file, offsets, 5);
      // /Size 6 counts objects 0 to 5.
      Put(file, "trailer\n<<\n/Size 6\n/Root 1 0 R\n>>\nstartxref\n" + Num(xref) + "\n%%EOF");
    });
  } catch (const EFCreateError&) {
    return kPdfCannotCreate;
  } catch (const std::exception&) {
    return kPdfWriteError;
  }
  return kPdfWritten;
}

}  // namespace

int WriteJpegAsPdf(TStream* jpeg, TPixelSize pixels, TPageSizeMM page, const std::string& fileName) {
  if (jpeg == nullptr) return kPdfNoJpeg;
  // Only the bytes from the stream's current position to its end become the picture.
  const std::int64_t jpegSize = jpeg->Size() - jpeg->Position();
  return WritePdf(jpegSize, pixels, page, fileName, [&](TStream& file) { CopyJpeg(file, *jpeg, jpegSize); });
}

namespace {

// Encodes the page's bands on a thread of its own, in order, while the
// next band is drawn. A band stays as handed over until the hand-over
// after next, so each hand-over waits for the bands before it to be
// encoded; the empty band that ends the drawing waits for every one.
class TBandEncoder {
 public:
  TBandEncoder(TStream* stream, TPixelSize pixels, std::uint8_t quality)
      : stream_(stream), pixels_(pixels), quality_(quality) {}
  ~TBandEncoder() { Stop(); }
  TBandEncoder(const TBandEncoder&) = delete;
  TBandEncoder& operator=(const TBandEncoder&) = delete;

  bool Started() const { return thread_.joinable(); }

  // band is used by pointer, so the caller's bitmap must live and stay unchanged for as long as
  // the class comment says.
  void Hand(const TBitmap32& band) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!band.Empty()) {
      // Waits until the worker has taken the previous band. After an error, nothing more is handed
      // over, and Finish rethrows.
      changed_.wait(lock, [&] { return waiting_ == nullptr || error_; });
      if (error_) return;
      // Started before the band counts as handed over: a thread that cannot
      // be had leaves nothing to wait for.
      if (!Started()) thread_ = std::thread([this] { Run(); });
      waiting_ = &band;
      ++handed_;
      changed_.notify_all();
    }
    // For example, after handing band 3 (handed_ = 3), Hand returns once bands 1 and 2 are
    // encoded, while band 3 is encoded during the drawing of band 4. An empty band waits for all
    // 3.
    const std::int64_t last = band.Empty() ? handed_ : handed_ - 1;
    changed_.wait(lock, [&] { return encoded_ >= last || error_; });
  }

  // Waits for the encoder to end; its error reaches here.
  void Finish() {
    // Stop lets the worker encode a band it has already taken and close the JPEG before the join.
    Stop();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    // The destructor also calls Stop, so a started thread is always joined.
    if (thread_.joinable()) thread_.join();
  }

  void Run() {
    try {
      // The writer is made on the worker, so a failure to create it is recorded in error_ like any
      // other failure.
      TdtpJpgRowWriter writer(stream_, pixels_.Width, pixels_.Height, quality_);
      for (;;) {
        const TBitmap32* band = nullptr;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return waiting_ != nullptr || ended_; });
          // Woken by ended_ with nothing waiting: the loop stops and the JPEG is finished.
          if (waiting_ == nullptr) break;
          band = waiting_;
          waiting_ = nullptr;
        }
        // Frees the slot at once, so Hand can place the next band while this one is encoded
        // outside the lock.
        changed_.notify_all();
        writer.WriteRows(*band);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++encoded_;
        }
        changed_.notify_all();
      }
      writer.Finish();
    } catch (...) {
      // Any exception ends the work; waiters in Hand wake on error_ instead of waiting forever.
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
    }
    changed_.notify_all();
  }

  TStream* stream_;
  TPixelSize pixels_;
  std::uint8_t quality_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const TBitmap32* waiting_ = nullptr;  // handed over, not yet taken
  // Counts of bands handed over and bands fully encoded; Hand compares them to know how far
  // encoding has got.
  std::int64_t handed_ = 0;
  std::int64_t encoded_ = 0;
  bool ended_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace

void SavePageToJpgStream(TdtpDocument& document, TStream* stream, TPixelSize pixels, std::uint8_t quality,
                         std::int32_t bandRows) {
  if (stream == nullptr) throw Exception("Error in SavePageToJpgStream");
  TdtpPage* page = document.GetCurrentPage();
  if (page == nullptr) throw Exception("Error in SavePageToJpgStream");
  // A zero or negative band height means PdfBandRows decides it from the width.
  if (bandRows <= 0) bandRows = PdfBandRows(pixels.Width);
  // The page goes into the encoder a band at a time; shapes' caches at the
  // picture's resolution go once their last band is drawn.
  TBandEncoder encoder(stream, pixels, quality);
  const bool drawn = page->RenderThumbnailRows(pixels.Width, pixels.Height, dtPrinter, bandRows, true,
                                               [&](const TBitmap32& band, std::int32_t) { encoder.Hand(band); });
  // If the encoder never started, no non-empty band came, so there is no JPEG; an encoder error
  // surfaces from Finish.
  if (!drawn || !encoder.Started()) throw Exception("Error in SavePageToJpgStream");
  encoder.Finish();
}

std::int32_t PdfBandRows(std::int32_t width) {
  // Whole MCU rows of the encoder's 2 x 2 subsampled chroma.
  constexpr std::int32_t kMcuRows = 16;
  // A width of zero or less counts as 1. For example, 70 rows rounds down to 64, and anything
  // under 16 becomes 16.
  const std::int64_t rows = kPdfBandPixels / std::max<std::int64_t>(width, 1);
  return static_cast<std::int32_t>(std::max<std::int64_t>(kMcuRows, rows / kMcuRows * kMcuRows));
}

TPixelSize PdfPixelSize(TPageSizeMM page, int preset) {
  if (preset < 0 || preset >= static_cast<int>(kPdfPresets.size())) FailExport();
  if (!std::isfinite(page.Width) || !std::isfinite(page.Height)) FailExport();
  const std::int32_t dpi = kPdfPresets[static_cast<std::size_t>(preset)].Resolution;
  const TPixelSize size{MMToPixels(dpi, page.Width), MMToPixels(dpi, page.Height)};
  // The pixel count is multiplied in 64 bits, so two large sides cannot overflow before the
  // comparison.
  if (size.Width <= 0 || size.Height <= 0 || size.Width > kMaxJpegSide || size.Height > kMaxJpegSide ||
      std::int64_t{size.Width} * size.Height > kMaxBitmapPixels)
    FailExport();
  return size;
}

void SaveDocumentToPdf(TdtpDocument& document, const std::string& fileName, int preset) {
  TdtpPage* page = document.GetCurrentPage();
  if (page == nullptr) FailExport();
  const TPageSizeMM pageSize{page->PageWidth(), page->PageHeight()};
  const TPixelSize pixels = PdfPixelSize(pageSize, preset);
  TBlockSink stream;
  try {
    // The JPEG is built fully in memory first, so the file is only opened after encoding has
    // succeeded.
    SavePageToJpgStream(document, &stream, pixels, kPdfPresets[static_cast<std::size_t>(preset)].Quality);
  } catch (const std::exception&) {
    FailExport();
  }
  if (WritePdf(stream.Size(), pixels, pageSize, fileName, [&](TStream& file) { stream.WriteTo(file); }) !=
      kPdfWritten)
    FailExport();
}

void ExportToPdf(TdtpDocument& project, const std::string& fileName, int preset) {
  try {
    project.update();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor on every way out of the try, including throws.
    struct TRestore {
      ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    // The screen's pictures of the page are rebuilt at the next paint; the
    // export's own bands need the memory while it runs.
    if (TdtpPage* shown = project.GetCurrentPage()) shown->ClearCaches();
    // PrepareForOutput changes only this copy, not the project the user edits.
    std::unique_ptr<TdtpDocument> copy = CopyCurrentPage(project, false);
    PrepareForOutput(*copy, false);
    SaveDocumentToPdf(*copy, fileName, preset);
  } catch (const EOutputError&) {
    throw;
  } catch (const std::exception&) {
    FailExport();
  }
}

std::string PdfFileNamePreset(TdtpDocument& project) {
  // With no project info shape, the suggested name is empty.
  const auto* info = dynamic_cast<TDtpProjectInfoShape*>(project.GetShape(kProjectInfoIndex));
  std::string name = info ? info->ProjectName() : std::string();
  for (char& c : name)
    if (c == '/') c = '_';
  if (name == "." || name == "..") name.clear();
  return name;
}

}  // namespace kdl

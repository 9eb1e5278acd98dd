// Pictures in saved documents, as a user meets them: a picture whose member
// name could pass for one of the document's own (opened, pasted or
// copy-dragged) never changes the page count, and a save keeps exactly the
// members something refers to. Pictures are written by Qt's PNG encoder and
// compared with Qt's pixels; member lists come from the independent Python
// reader of the archive format.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../resources/ResourceTestUtil.h"
#include "StreamText.h"
#include "TestFiles.h"
#include "ViewTesting.h"
#include "document/resources/BitmapResource.h"
#include "document/kinds/BitmapShape.h"

namespace kdl {
namespace {

namespace fs = std::filesystem;
using test::LoadBytes;
using test::SaveBytes;

// A w x h picture of a pattern that differs with seed.
QImage Picture(int w, int h, int seed) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, qRgb((x * 37 + seed * 11) & 255, (y * 53 + seed) & 255, (x * y + seed * 7) & 255));
  return image;
}

fs::path SavePicture(const QImage& image, const fs::path& file) {
  EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
  return fs::absolute(file).lexically_normal();
}

// Whether the shape shows exactly the picture's pixels.
bool Shows(TdtpShape* shape, const QImage& picture) {
  auto* bitmap = dynamic_cast<TdtpBitmapShape*>(shape);
  if (!bitmap) return false;
  const std::vector<TColor32> pixels = test::ResourcePixels(bitmap->Image());
  if (pixels.size() != static_cast<std::size_t>(picture.width()) * picture.height()) return false;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (static_cast<std::uint32_t>(pixels[static_cast<std::size_t>(y * picture.width() + x)]) !=
          picture.pixel(x, y))
        return false;
  return true;
}

// Whether the project file, opened afresh, shows the picture in its first shape.
bool OpensShowing(const fs::path& file, const QImage& picture) {
  TdtpDocument again;
  again.LoadFromFile(file.string());
  return Shows(again.GetShape(0), picture);
}

// A picture shape on the current page, its bytes stored in the archive.
TdtpBitmapShape& AddPicture(TdtpDocument& doc, const fs::path& file, float left) {
  auto shape = std::make_unique<TdtpBitmapShape>();
  shape->Image().SetStorage(rsArchive);
  TdtpBitmapShape& added = *shape;
  doc.AddShape(std::move(shape));
  added.Image().LoadFromFile(file);
  // A new image sizes the shape; a frame large enough to grab.
  added.SetDocBounds(left, 10, 30, 20);
  return added;
}

// The members of a saved archive, name to bytes, as the Python reader lists them.
std::map<std::string, std::string> ReaderMembers(const fs::path& file) {
  int status = 0;
  const std::string out = test::RunCommand(
      "python3 " + std::string(KDL_SOURCE_DIR) + "/tests/foundation/storage_reader.py read " + file.string(), &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, std::string> members;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, offset, size, hex;
    std::getline(fields, name, '\t');
    std::getline(fields, offset, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, hex, '\t');
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    members[name] = bytes;
  }
  return members;
}

// A saved archive's members as our reader sees them (the Python reader
// takes names for UTF-8).
std::map<std::string, std::string> Stored(const fs::path& file) {
  TqxStorage storage;
  storage.LoadFromFile(file);
  return testing::AllMembers(storage);
}

// Rewrites an archive's bytes: edit changes the storage.
std::string Edited(const std::string& bytes, const std::function<void(TqxStorage&)>& edit) {
  TMemoryStream in;
  TqxStorage storage;
  storage.LoadFromStream(test::Fill(in, bytes));
  edit(storage);
  TMemoryStream out;
  storage.SaveToStream(out);
  return test::StreamBytes(out);
}

// Every reference to the member from in a stored page pointed at to.
void ReplaceInMember(TqxStorage& storage, const std::string& member, std::string from, std::string to) {
  from = "<ArchiveName>" + from + "</ArchiveName>";
  to = "<ArchiveName>" + to + "</ArchiveName>";
  std::string bytes = test::MemberBytes(storage, member);
  for (std::size_t at = 0; (at = bytes.find(from, at)) != std::string::npos; at += to.size())
    bytes.replace(at, from.size(), to);
  test::WriteMember(storage, member, bytes);
}

// The member from stored as to, and the page's references with it.
void RenameMember(TqxStorage& storage, const std::string& page, const std::string& from, const std::string& to) {
  storage.RenameStream(from, to);
  ReplaceInMember(storage, page, from, to);
}

std::vector<std::string> Names(const std::map<std::string, std::string>& members) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : members) names.push_back(name);
  return names;
}

class ProjectMembersTest : public test::ShownDocumentTest<> {
 protected:
  void SetUp() override {
    ShownDocumentTest::SetUp();
    ExactScale();
    a_ = Picture(7, 5, 1);
    b_ = Picture(6, 4, 2);
    c_ = Picture(5, 3, 3);
    aFile_ = SavePicture(a_, dir_ / "a.png");
    bFile_ = SavePicture(b_, dir_ / "b.png");
    cFile_ = SavePicture(c_, dir_ / "c.png");
  }

  // A one-page project as an older build stored it: a's picture in the
  // member "Page9999.png", b's in "Page0003.png", both named so by the page.
  std::string LegacyProject() {
    TdtpDocument doc;
    AddPicture(doc, aFile_, 10);
    AddPicture(doc, bFile_, 60);
    return Edited(SaveBytes(doc), [&](TqxStorage& s) {
      EXPECT_TRUE(s.StreamExists(aFile_.string()) && s.StreamExists(bFile_.string()));
      RenameMember(s, "Page0001.xml", aFile_.string(), "Page9999.png");
      RenameMember(s, "Page0001.xml", bFile_.string(), "Page0003.png");
    });
  }

  // A page per file, each showing its picture; the first page current.
  void AddPicturePerPage(TdtpDocument& doc, const std::vector<fs::path>& files) {
    doc.SetPageCount(static_cast<int>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
      doc.SetCurrentPageIndex(static_cast<int>(i));
      AddPicture(doc, files[i], 10);
    }
    doc.SetCurrentPageIndex(0);
  }

  test::ScratchDir dir_;
  QImage a_, b_, c_;
  fs::path aFile_, bFile_, cFile_;
};

// ---- Names that could pass for the document's own --------------------------------------------

TEST_F(ProjectMembersTest, OpenedPicturesNamedLikePagesAreNoPagesAndCopyDragKeepsThem) {
  LoadBytes(*doc_, LegacyProject());
  ASSERT_EQ(doc_->PageCount(), 1);
  ASSERT_EQ(doc_->GetPage(0)->GetShapeCount(), 2);
  EXPECT_TRUE(Shows(doc_->GetShape(0), a_));
  EXPECT_TRUE(Shows(doc_->GetShape(1), b_));

  // Ctrl-drag copies the second picture 10 mm to the right (the opened
  // settings brought their own zoom).
  ExactScale();
  TdtpShape* original = doc_->GetShape(1);
  const QPoint from = At(*original, 15, 10);
  Click(from);
  ASSERT_TRUE(original->Selected());
  Drag(from, from + QPoint(40, 0), Qt::ControlModifier);
  ASSERT_EQ(doc_->GetPage(0)->GetShapeCount(), 3);
  EXPECT_FLOAT_EQ(doc_->GetShape(2)->DocLeft(), original->DocLeft() + 10);

  const fs::path file = dir_ / "saved.kdl";
  doc_->SaveToFile(file.string());
  TdtpDocument again;
  again.LoadFromFile(file.string());
  ASSERT_EQ(again.PageCount(), 1);
  ASSERT_EQ(again.GetPage(0)->GetShapeCount(), 3);
  EXPECT_TRUE(Shows(again.GetShape(0), a_));
  EXPECT_TRUE(Shows(again.GetShape(1), b_));
  EXPECT_TRUE(Shows(again.GetShape(2), b_));
  // The copy took a fresh name of its own extension; nothing new looks like a page.
  for (const std::string& name : Names(ReaderMembers(file))) {
    if (name == "Page9999.png" || name == "Page0003.png") continue;
    EXPECT_TRUE(name == "Index.xml" || name == "Page0001.xml" || name == "Thumb0001.bmp" ||
                (TqxStorage::IsTempStreamName(name) && name.size() == 14 && name.substr(10) == ".png"))
        << name;
  }
}

TEST_F(ProjectMembersTest, OnlyPageMembersOfTheirOwnFormCountAsPages) {
  // Letter case does not matter, as for every member name; a number without
  // ".xml", or of another length, is no page.
  TdtpDocument source;
  source.SetPageCount(2);
  const std::string bytes = SaveBytes(source);
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  TqxStorage storage;
  storage.LoadFromStream(m);
  storage.RenameStream("Page0002.xml", "PAGE0002.XML");
  test::WriteMember(storage, "Page0007", "x");
  test::WriteMember(storage, "Page00030.xml", "x");
  test::WriteMember(storage, "Page0005.xml.bak", "x");
  test::WriteMember(storage, "Page-001.xml", "x");
  TMemoryStream out;
  storage.SaveToStream(out);
  TdtpDocument doc;
  LoadBytes(doc, test::StreamBytes(out));
  EXPECT_EQ(doc.PageCount(), 2);
}

TEST_F(ProjectMembersTest, PastedPicturesNamedLikePagesTakeFreshNames) {
  // The clipboard text of an older build that held such members.
  TdtpDocument source;
  LoadBytes(source, LegacyProject());
  for (int i = 0; i < 2; ++i) source.GetShape(i)->SetSelected(true);
  std::string text;
  source.SelectionToString(text);

  ASSERT_EQ(doc_->PasteFromString(text), 2);
  for (const char* name : {"Page9999.png", "Page0003.png"})
    EXPECT_FALSE(doc_->Storage()->StreamExists(name)) << name;
  const std::string saved = SaveBytes(*doc_);
  TdtpDocument again;
  LoadBytes(again, saved);
  ASSERT_EQ(again.PageCount(), 1);
  ASSERT_EQ(again.GetPage(0)->GetShapeCount(), 2);
  EXPECT_TRUE(Shows(again.GetShape(0), a_));
  EXPECT_TRUE(Shows(again.GetShape(1), b_));
}

// ---- Members nothing refers to ----------------------------------------------------------------

TEST_F(ProjectMembersTest, ReplacingAPictureTwiceLeavesOnlyTheLastInTheFile) {
  TdtpBitmapShape& shape = AddPicture(*doc_, aFile_, 10);
  const fs::path file = dir_ / "replaced.kdl";
  doc_->SaveToFile(file.string());
  shape.Image().LoadFromFile(bFile_);
  shape.Image().LoadFromFile(cFile_);
  doc_->SaveToFile(file.string());

  const auto members = ReaderMembers(file);
  EXPECT_EQ(Names(members), (std::vector<std::string>{cFile_.string(), "Index.xml", "Page0001.xml", "Thumb0001.bmp"}));
  EXPECT_EQ(members.count(cFile_.string()) ? members.at(cFile_.string()) : "", test::ReadFile(cFile_));
  EXPECT_TRUE(OpensShowing(file, c_));
}

TEST_F(ProjectMembersTest, PagesNotReadYetKeepTheirPictures) {
  TdtpDocument source;
  AddPicturePerPage(source, {aFile_, bFile_, cFile_});
  const fs::path file = dir_ / "lazy.kdl";
  source.SaveToFile(file.string());

  // Opened, only the first page is read; its picture is replaced.
  doc_->LoadFromFile(file.string());
  ASSERT_FALSE(doc_->GetPage(1)->IsLoaded());
  auto* first = dynamic_cast<TdtpBitmapShape*>(doc_->GetShape(0));
  ASSERT_NE(first, nullptr);
  first->Image().LoadFromFile(cFile_);
  doc_->SaveToFile(file.string());

  const auto names = Names(ReaderMembers(file));
  EXPECT_EQ(names, (std::vector<std::string>{bFile_.string(), cFile_.string(), "Index.xml", "Page0001.xml",
                                             "Page0002.xml", "Page0003.xml", "Thumb0001.bmp", "Thumb0002.bmp",
                                             "Thumb0003.bmp"}));
  TdtpDocument again;
  again.LoadFromFile(file.string());
  ASSERT_EQ(again.PageCount(), 3);
  const QImage* shown[3] = {&c_, &b_, &c_};
  for (int i = 0; i < 3; ++i) {
    again.SetCurrentPageIndex(i);
    EXPECT_TRUE(Shows(again.GetShape(0), *shown[i])) << "page " << i + 1;
  }
}

using test::FileSizeLimit;

TEST_F(ProjectMembersTest, FailedSaveLeavesTheFileAsItWas) {
  TdtpBitmapShape& shape = AddPicture(*doc_, aFile_, 10);
  const fs::path file = dir_ / "kept.kdl";
  doc_->SaveToFile(file.string());
  const std::string before = test::ReadFile(file);
  shape.Image().LoadFromFile(bFile_);
  {
    FileSizeLimit limit(64);
    EXPECT_THROW(doc_->SaveToFile(file.string()), std::exception);
  }
  EXPECT_EQ(test::ReadFile(file), before);
  EXPECT_TRUE(doc_->Modified());

  // The next save that can write stores the new picture alone.
  doc_->SaveToFile(file.string());
  EXPECT_EQ(Names(ReaderMembers(file)),
            (std::vector<std::string>{bFile_.string(), "Index.xml", "Page0001.xml", "Thumb0001.bmp"}));
  EXPECT_TRUE(OpensShowing(file, b_));
}

// ---- Members the document did not orphan ---------------------------------------------------------

TEST_F(ProjectMembersTest, AMissingPictureIsToldAndNoMemberNothingReferredToIsDropped) {
  // Three pages, a picture each, and a member of someone else's.
  TdtpDocument source;
  AddPicturePerPage(source, {aFile_, bFile_, cFile_});
  const std::string saved = Edited(SaveBytes(source), [](TqxStorage& s) { test::WriteMember(s, "Notes.txt", "mine"); });

  // Page 2's picture no longer found: one byte flipped in the directory or
  // in the page's reference, or a name in Latin-1 that XML reads as U+FFFD.
  const std::string b = bFile_.string();
  std::string flipped = b;
  flipped.back() ^= 1;
  const std::string latin1 = (dir_ / "caf\xE9.png").string();
  // The member's stored name, the page's reference to it, and the name told.
  const struct {
    const char* damage;
    std::string member, reference, told;
  } cases[] = {{"directory", flipped, b, b},
               {"reference", b, flipped, flipped},
               {"Latin-1", latin1, latin1, (dir_ / "caf\xEF\xBF\xBD.png").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    std::vector<std::string> errors;
    doc_->OnLoadError = [&](TdtpDocument&, TdtpShape*, const std::string& e) { errors.push_back(e); };
    LoadBytes(*doc_, Edited(saved, [&](TqxStorage& s) {
                if (c.member != b) s.RenameStream(b, c.member);
                ReplaceInMember(s, "Page0002.xml", b, c.reference);
              }));
    EXPECT_TRUE(errors.empty());
    // The user edits page 1 only.
    dynamic_cast<TdtpBitmapShape&>(*doc_->GetShape(0)).Image().LoadFromFile(cFile_);
    const fs::path file = dir_ / "edited.kdl";
    doc_->SaveToFile(file.string());
    const auto members = Stored(file);
    EXPECT_TRUE(members.count(c.member) && members.count("Notes.txt"));
    EXPECT_FALSE(members.count(aFile_.string())) << "what the edit orphaned goes";

    // Page 2 tells what is missing as it is read; changed and saved, it
    // keeps the reference, and the member stays.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) doc_->LoadFromFile(file.string());
      errors.clear();
      doc_->SetCurrentPageIndex(1);
      EXPECT_EQ(errors, std::vector<std::string>{"Picture not found in the project file: " + c.told});
      doc_->GetShape(0)->SetDocLeft(30);
      doc_->SaveToFile(file.string());
      EXPECT_TRUE(Stored(file).count(c.member));
    }
  }
}

TEST_F(ProjectMembersTest, PicturesUnderTheDocumentsOwnNamesMoveOnOpening) {
  // As older versions stored them: the doc then writes its thumbnail and font
  // list over them.
  for (const std::string legacy : {"Thumb0001.bmp", "fonts.DAT", "Thumb0007.png"}) {
    SCOPED_TRACE(legacy);
    TdtpDocument source;
    source.SetFontEmbedding(true);
    AddPicture(source, aFile_, 10);
    LoadBytes(*doc_, Edited(SaveBytes(source), [&](TqxStorage& s) {
                if (s.StreamExists(legacy)) s.DeleteStream(legacy);
                RenameMember(s, "Page0001.xml", aFile_.string(), legacy);
              }));
    auto& shape = dynamic_cast<TdtpBitmapShape&>(*doc_->GetShape(0));
    EXPECT_TRUE(TqxStorage::IsTempStreamName(shape.Image().ArchiveName())) << shape.Image().ArchiveName();
    EXPECT_TRUE(Shows(&shape, a_));
    shape.SetDocLeft(20);
    const fs::path file = dir_ / "moved.kdl";
    doc_->SaveToFile(file.string());

    EXPECT_TRUE(OpensShowing(file, a_));
    // The document's own members are its own again.
    const auto members = ReaderMembers(file);
    EXPECT_EQ(members.count("Thumb0001.bmp"), 1u);
    EXPECT_TRUE(members.count("Fonts.dat") && members.at("Fonts.dat") != test::ReadFile(aFile_));
  }
}

TEST_F(ProjectMembersTest, PictureNamesXmlCannotHoldAreNeverStored) {
  // A file name in Latin-1, as Linux allows.
  const fs::path latin1 = dir_ / "caf\xE9.png";
  fs::copy_file(bFile_, latin1);
  AddPicture(*doc_, latin1, 10);
  const fs::path file = dir_ / "latin1.kdl";
  doc_->SaveToFile(file.string());
  EXPECT_TRUE(OpensShowing(file, b_));
  EXPECT_FALSE(Stored(file).count(latin1.string()));
}

TEST_F(ProjectMembersTest, AnUnreadablePageKeepsEveryMember) {
  // Both pages show a's picture from one member; page 2's XML is cut short.
  TdtpDocument source;
  AddPicturePerPage(source, {aFile_, aFile_});
  LoadBytes(*doc_, Edited(SaveBytes(source), [](TqxStorage& s) {
              const std::string page = test::MemberBytes(s, "Page0002.xml");
              test::WriteMember(s, "Page0002.xml", page.substr(0, page.size() / 2));
            }));
  dynamic_cast<TdtpBitmapShape&>(*doc_->GetShape(0)).Image().LoadFromFile(bFile_);
  const fs::path file = dir_ / "unreadable.kdl";
  doc_->SaveToFile(file.string());
  EXPECT_TRUE(Stored(file).count(aFile_.string()));
}

TEST_F(ProjectMembersTest, TheNextSaveRemovesWhatKilledSavesLeftAndNothingElse) {
  AddPicture(*doc_, aFile_, 10);
  const fs::path file = dir_ / "p.kdl";
  doc_->SaveToFile(file.string());
  const std::string project = test::ReadFile(file);
  const auto listing = [&] { return std::set<fs::directory_entry>(fs::directory_iterator(dir_.Path()), {}); };
  // Look-alikes that are no dead save's of this project: another project's,
  // other patterns, no archive, empty, a folder, a link to an archive.
  const fs::path other = dir_ / "elsewhere.kdl";
  for (const char* name : {"elsewhere.kdl", ".q.kdl.abc123.tmp", "p.kdl.abc123.tmp", ".p.kdl.abc12.tmp",
                           ".p.kdl.abc1234.tmp", ".p.kdl.abc_23.tmp", ".p.kdl.abc123.tmp.x"})
    test::WriteFile(dir_ / name, project);
  test::WriteFile(dir_ / ".p.kdl.txt123.tmp", "the user's notes");
  test::WriteFile(dir_ / ".p.kdl.emp123.tmp", "");
  fs::create_directory(dir_ / ".p.kdl.dir123.tmp");
  fs::create_symlink(other, dir_ / ".p.kdl.lnk123.tmp");
  const auto kept = listing();

  // A save killed mid-way, as the file size limit kills a process.
  TqxStorage storage;
  storage.LoadFromFile(file);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit none{0, 0}, small{4096, 4096};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::signal(SIGXFSZ, SIG_DFL);
    storage.SaveToFile(file);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  ASSERT_EQ(listing().size(), kept.size() + 1) << "the killed save left its file";

  // A save of the same file still running when another ends keeps its file.
  bool runningKept = false;
  const auto running = [&](TStream& out) {
    out.WriteBuffer(project.data(), static_cast<std::int64_t>(project.size()));
    doc_->SaveToFile(file.string());
    runningKept = listing().size() == kept.size() + 1;
    throw EWriteError("stopped");
  };
  EXPECT_THROW(WriteFileAtomically(file, running), EWriteError);
  EXPECT_TRUE(runningKept);
  EXPECT_EQ(listing(), kept);
  EXPECT_EQ(test::ReadFile(other), project);
}

}  // namespace
}  // namespace kdl

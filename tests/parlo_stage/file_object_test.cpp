// The file object as a movie's scripts use it: text and value round trips,
// information, folder listing, the file operations, and the safe-player
// gate asked at every call. Each row runs in a fresh movie with an empty
// temporary folder; "@" in a row's script and output stands for that folder.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/parlo_stage/stage_fixture.h"

namespace {

// Puts the folder in place of each "@", so that a row can name files without knowing where they
// will lie. With the folder "/t", the text "@/a @/b" becomes "/t/a /t/b".
std::string Replace(std::string text, const std::string &folder) {
    // The search goes on behind the inserted folder. Starting again at the same place would find
    // an "@" in the folder's own path and replace it without end.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

// Gives an empty folder even when an earlier run, or a row of the same name in another table, left
// files behind. The name goes into a shell command between single quotes, so a row's name must not
// contain one.
std::string FreshFolder(const std::string &name) {
    const std::string folder = TempFolder("snv-file") + "/" + name;
    std::string command = "rm -rf '" + folder + "'";
    // With -f a folder that is not there is no failure, so the first run gives 0 here too.
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Making a folder that still exists fails, so this also checks that the old one is gone. Only
    // the last part of the path is made; the folder above it must be there already.
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    return folder;
}

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// text, which fails any row that expects some contents.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that ends with the statement, so the bytes are written and the file
// closed before a script can open it. An existing file is replaced.
void WriteAll(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The last two fields default to null, so a row that does not look at the disk stops after its
// error. A row that names a file has to give its bytes as well, because they are compared as a
// string.
struct FileCase {
    const char *name;
    const char *script;
    // All that the script prints, line by line; a method's status shows here as 0 when it worked
    // and 1 when it failed.
    const char *output;
    // The script error that stops the row, or -1. It is separate from a status of 1, after which
    // the script runs on.
    int32_t error;
    const char *file = nullptr;     // a file the row leaves in the folder, or null
    const char *contents = nullptr; // its bytes
};

// Rows run in the author's environment, where file objects may be made,
// unless a row's table names another host kind.
void RunRows(const FileCase *rows, size_t count, const char *existing = nullptr, const char *existingBytes = nullptr,
             const char *hostKind = "Author") {
    for (size_t i = 0; i < count; ++i) {
        const FileCase &row = rows[i];
        // The folder is named after the row and emptied first, so a name used in two tables, such
        // as FileIsRefused, does no harm as long as the rows run one after another.
        const std::string folder = FreshFolder(row.name);
        // Written anew for every row, so a row that changes the file does not spoil it for the
        // next. A caller that names a file must pass its bytes too.
        if (existing != nullptr) WriteAll(folder + "/" + existing, existingBytes);
        StageMovie m;
        // Set before the load, as is done wherever this file chooses a host kind.
        m.HostKind(hostKind);
        // A failed load leaves only this function; the test that called it goes on with its next
        // statement.
        ASSERT_TRUE(m.Load(StageFixtureMovie())) << row.name;
        // The script and the expected output get the same folder, so a path that is printed would
        // still match.
        EXPECT_EQ(m.Run(Replace(row.script, folder)), Replace(row.output, folder)) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
        if (row.file != nullptr) {
            // Read while the movie is still alive, so the bytes must have reached the disk by the
            // end of the script and not only when the movie is torn down.
            EXPECT_EQ(ReadAll(folder + "/" + row.file), row.contents) << row.name;
        }
    }
}

// A failed file operation answers 1, while an argument of the wrong kind stops the script: 10
// where a string is needed, 7 for an integer and 19 for a property list. Reads and writes share
// one position: with "abcdef" in the file, read(2) gives "ab" and leaves it at 2, so writing "XY"
// next gives "abXYef". A count of -1 reads all that is left, and a read at the end gives an empty
// string.
const FileCase kText[] = {
    {"WriteCloseOpenRead",
     "on main\n  f = file(\"@/a.txt\")\n  put f.write(\"hello\")\n  put f.close()\n  put f.open()\n  put f.read()\n"
     "  put f.close()\nend",
     "-- 0\n-- 0\n-- 0\n-- \"hello\"\n-- 0\n", -1, "a.txt", "hello"},
    {"ReadCountThenTheRest",
     "on main\n  f = file(\"@/a.txt\")\n  f.write(\"abcdef\")\n  f.close()\n  put f.read(2)\n  put f.position\n"
     "  put f.read(-1)\n  put f.read(5)\nend",
     "-- \"ab\"\n-- 2\n-- \"cdef\"\n-- \"\"\n", -1},
    {"ReadPropertyIsTheRest",
     "on main\n  f = file(\"@/a.txt\")\n  f.write(\"xyz\")\n  f.close()\n  f.position = 1\n  put f.read\n  put "
     "f.size\nend",
     "-- \"yz\"\n-- 3\n", -1},
    {"ReadMissingFileFails", "on main\n  f = file(\"@/none\")\n  put f.read()\n  put f.exists\nend", "-- 1\n-- 0\n",
     -1},
    {"WriteNeedsAString", "on main\n  f = file(\"@/a.txt\")\n  put f.write(12)\nend", "", 10},
    {"ReadCountMustBeAnInteger", "on main\n  f = file(\"@/a.txt\")\n  put f.read(\"2\")\nend", "", 7},
    {"WriteInReadModeFails",
     "on main\n  f = file(\"@/a.txt\")\n  f.write(\"abc\")\n  f.close()\n  f.open()\n  put f.write(\"z\")\n  "
     "f.close()\n"
     "  put f.read()\nend",
     "-- 1\n-- \"abc\"\n", -1, "a.txt", "abc"},
    {"OpenReadWriteRewritesInPlace",
     "on main\n  f = file(\"@/a.txt\")\n  f.write(\"abcdef\")\n  f.close()\n  put f.open([#read: 1, #write: 1])\n"
     "  put f.read(2)\n  put f.write(\"XY\")\n  f.close()\n  put f.read()\nend",
     "-- 0\n-- \"ab\"\n-- 0\n-- \"abXYef\"\n", -1, "a.txt", "abXYef"},
    {"OpenOptionsMustBeAPropertyList", "on main\n  put file(\"@/a.txt\").open([1, 2])\nend", "", 19},
    {"OpenOptionOfAnotherKind", "on main\n  put file(\"@/a.txt\").open([#write: \"yes\"])\nend", "", 7},
    {"OpenForReadingAMissingFile", "on main\n  f = file(\"@/none\")\n  put f.open()\n  put f.exists\nend",
     "-- 1\n-- 0\n", -1},
    {"FlushAndCloseWithNothingOpen", "on main\n  f = file(\"@/a.txt\")\n  put f.flush()\n  put f.close()\nend",
     "-- 0\n-- 0\n", -1},
    {"SizeAndPositionOfNothingAreVoid", "on main\n  f = file(\"@/none\")\n  put f.size\n  put f.position\nend",
     "-- <Void>\n-- <Void>\n", -1},
};

// No file is put in place first, so each script has to write what it reads, and a missing file is
// truly missing.
TEST(FileObject, TextReadAndWrite) { RunRows(kText, std::size(kText)); }

// A file that is there before the object is made.
const FileCase kExisting[] = {
    {"WriteKeepsTheRestOfTheFile", "on main\n  f = file(\"@/old.txt\")\n  put f.write(\"AB\")\n  f.close()\nend",
     "-- 0\n", -1, "old.txt", "ABcdefgh"},
    {"OpenWriteKeepsIt",
     "on main\n  f = file(\"@/old.txt\")\n  put f.open([#write: 1])\n  put f.write(\"Z\")\n  f.close()\nend",
     "-- 0\n-- 0\n", -1, "old.txt", "Zbcdefgh"},
    {"OpenCreateEmptiesIt",
     "on main\n  f = file(\"@/old.txt\")\n  put f.open([#create: 1])\n  put f.write(\"new\")\n  f.close()\nend",
     "-- 0\n-- 0\n", -1, "old.txt", "new"},
    {"PositionMovesTheWrite",
     "on main\n  f = file(\"@/old.txt\")\n  f.open([#write: 1])\n  f.position = 6\n  f.write(\"GHIJ\")\n  put f.size\n"
     "  f.close()\nend",
     "-- 10\n", -1, "old.txt", "abcdefGHIJ"},
    {"ReadItWhole", "on main\n  put file(\"@/old.txt\").read()\n  put file(\"@/old.txt\").size\nend",
     "-- \"abcdefgh\"\n-- 8\n", -1},
};

// Every row starts with the eight bytes "abcdefgh". A plain write or one opened with #write
// replaces bytes from the position on and keeps the others, so "AB" gives "ABcdefgh"; only #create
// empties the file. From position 6, the four bytes "GHIJ" replace two and add two, which makes
// the size 10.
TEST(FileObject, AnExistingFileIsKept) { RunRows(kExisting, std::size(kExisting), "old.txt", "abcdefgh"); }

// Values stand one behind the other in the file, and each readValue takes the next. When there is
// none left, or the bytes are no value, the answer is the status 1, which prints just like the
// number 1; this is why the rows store other values. A close sends the next read back to the
// start, so the 7 is found only after it.
const FileCase kValues[] = {
    {"ValueRoundTrip",
     "on main\n  f = file(\"@/v.bin\")\n  put f.writeValue([1, \"two\", [#three: 4.5]])\n  f.close()\n"
     "  put f.readValue()\nend",
     "-- 0\n-- [1, \"two\", [#three: 4.5000]]\n", -1},
    {"TwoValuesReadInTurn",
     "on main\n  f = file(\"@/v.bin\")\n  f.writeValue(rgb(1, 2, 3))\n  f.writeValue(date(2024, 2, 29))\n  f.close()\n"
     "  put f.readValue()\n  put f.readValue()\n  put f.readValue()\nend",
     "-- rgb( 1, 2, 3 )\n-- date( 2024, 2, 29 )\n-- 1\n", -1},
    // Without a close the stream stands after what was written.
    {"ReadWithoutCloseStartsAfterTheValue",
     "on main\n  f = file(\"@/v.bin\")\n  f.writeValue(7)\n  put f.readValue()\n  f.close()\n  put f.readValue()\nend",
     "-- 1\n-- 7\n", -1},
    {"WriteValueNeedsAValue", "on main\n  put file(\"@/v.bin\").writeValue()\nend", "", 22},
    {"TableSizesMustBeIntegers", "on main\n  put file(\"@/v.bin\").writeValue(1, #four)\nend", "", 7},
    {"AFileObjectIsWrittenAsVoid",
     "on main\n  f = file(\"@/v.bin\")\n  f.writeValue([file(\"x\")])\n  f.close()\n  put f.readValue()\nend",
     "-- [<Void>]\n", -1},
    {"GarbageIsNoValue",
     "on main\n  f = file(\"@/v.bin\")\n  f.write(\"not a value\")\n  f.close()\n  put f.readValue()\nend", "-- 1\n",
     -1},
};

// The written values are compared in their printed form, so the float 4.5 comes back as 4.5000.
TEST(FileObject, ValuesRoundTrip) { RunRows(kValues, std::size(kValues)); }

// Several rows ask a second object for what was set through the first, which shows that the type
// and the lock belong to the file and not to the object. A type is cut to four characters, so
// "TEXTmore" reads back as "TEXT", while the shorter "ab" stays as it is. Volume information needs
// only a name, not a file that exists; an object with no name answers void.
const FileCase kInfo[] = {
    {"IlkAndTextForm",
     "on main\n  f = file(\"@/a\")\n  put ilk(f)\n  put ilk(f, #file)\n  put string(f) starts \"<file \"\nend",
     "-- #file\n-- 1\n-- 1\n", -1},
    {"NameMustBeAString", "on main\n  put file(12)\nend", "", 10},
    {"FolderChar", "on main\n  put file().folderChar\nend", "-- \"/\"\n", -1},
    {"TypeAndCreatorCodes",
     "on main\n  f = file(\"@/a\")\n  f.write(\"x\")\n  f.type = \"TEXTmore\"\n  f.creator = \"ab\"\n  put f.type\n"
     "  put f.creator\n  put file(\"@/a\").type\nend",
     "-- \"TEXT\"\n-- \"ab\"\n-- \"TEXT\"\n", -1},
    {"TypeOfAFileWithNone", "on main\n  put file(\"@/a\").type\nend", "-- \"\"\n", -1},
    {"TypeMustBeAString", "on main\n  f = file(\"@/a\")\n  f.type = 5\nend", "", 10},
    {"LockedIsTheWriteBit",
     "on main\n  f = file(\"@/a\")\n  f.write(\"x\")\n  f.close()\n  put f.locked\n  f.locked = 1\n  put f.locked\n"
     "  put file(\"@/a\").locked\n  f.locked = 0\n  put f.locked\nend",
     "-- 0\n-- 1\n-- 1\n-- 0\n", -1},
    {"LockedOfAMissingFileIsVoid", "on main\n  put file(\"@/none\").locked\nend", "-- <Void>\n", -1},
    {"VolumeInfo",
     "on main\n  v = file(\"@/none\").volumeInfo\n  put ilk(v)\n  put v.blockSize > 0\n  put v.freeBlocks >= 0\n"
     "  put file().volumeInfo\nend",
     "-- #propList\n-- 1\n-- 1\n-- <Void>\n", -1},
    {"ExistsForFilesAndFolders",
     "on main\n  put file(\"@\").exists\n  f = file(\"@/a\")\n  put f.exists\n  f.write(\"\")\n  put f.exists\nend",
     "-- 1\n-- 0\n-- 1\n", -1},
};

// The block counts depend on the machine, so the volume row tests only their ranges.
TEST(FileObject, Information) { RunRows(kInfo, std::size(kInfo)); }

// The object with no name, an empty name and names too long to be a path
// answer status 1 from every method that needs the path.
const FileCase kNoPath[] = {
    {"VoidName",
     "on main\n  f = file()\n  put [f.read(), f.write(\"x\"), f.delete(), f.rename(\"@/b\"), f.copyTo(\"@/b\"),"
     " f.exchange(\"@/b\"), f.createFolder(), f.deleteFolder(), f.open(), f.getAt(1), f.readValue(),"
     " f.writeValue(1)]\n  put f.exists\nend",
     "-- [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]\n-- 0\n", -1},
    {"EmptyName", "on main\n  f = file(\"\")\n  put [f.write(\"x\"), f.createFolder()]\nend", "-- [1, 1]\n", -1},
    // A zero byte would end the path early and name another file.
    {"ZeroByteInAName",
     "on main\n  f = file(\"@/a\" & numToChar(0) & \"b\")\n  put f.write(\"x\")\n  put file(\"@/a\").exists\nend",
     "-- 1\n-- 0\n", -1},
    // 263 characters: refused, never cut to a shorter path.
    {"PathTooLong",
     "on main\n  p = \"@/\"\n  repeat while length(p) < 263\n    put \"a\" after p\n  end repeat\n  f = file(p)\n"
     "  put f.write(\"x\")\n  put f.exists\n  put file(char 1 to 262 of p).exists\nend",
     "-- 1\n-- 0\n-- 0\n", -1},
};

// The first row makes twelve calls inside one list, so if just one of them raised an error in
// place of answering 1, nothing would be printed. The property `exists` is no status: for these
// objects it answers 0, meaning no.
TEST(FileObject, NoPathMeansStatusOne) { RunRows(kNoPath, std::size(kNoPath)); }

// A rename moves the object along with its file, so f.read() afterwards reads "b". If the new name
// is taken, the answer is 1 and both files stay as they were. Folder entries count from 1 in order
// of name, not of making: ".hidden", "b.txt", "sub"; 0 and 4 lie outside and give void. Creating a
// folder that exists answers 0, but deleting one that still has entries answers 1.
const FileCase kOperations[] = {
    {"DeleteAFile",
     "on main\n  f = file(\"@/a\")\n  f.write(\"x\")\n  put f.delete()\n  put f.exists\n  put f.delete()\nend",
     "-- 0\n-- 0\n-- 1\n", -1},
    {"RenameFollowsTheFile",
     "on main\n  f = file(\"@/a\")\n  f.write(\"x\")\n  put f.rename(\"@/b\")\n  put file(\"@/a\").exists\n  put "
     "f.read()\n"
     "end",
     "-- 0\n-- 0\n-- \"x\"\n", -1, "b", "x"},
    {"RenameNeverReplaces",
     "on main\n  file(\"@/b\").write(\"keep\")\n  f = file(\"@/a\")\n  f.write(\"x\")\n  put f.rename(\"@/b\")\n"
     "  put f.read()\nend",
     "-- 1\n-- \"x\"\n", -1, "b", "keep"},
    {"RenameNeedsAString", "on main\n  put file(\"@/a\").rename(#b)\nend", "", 10},
    {"CopyTo",
     "on main\n  f = file(\"@/a\")\n  f.write(\"copied\")\n  put f.copyTo(\"@/c\")\n  put file(\"@/c\").read()\n"
     "  put file(\"@/none\").copyTo(\"@/d\")\n  put file(\"@/d\").exists\nend",
     "-- 0\n-- \"copied\"\n-- 1\n-- 0\n", -1, "a", "copied"},
    {"Exchange",
     "on main\n  file(\"@/a\").write(\"first\")\n  file(\"@/b\").write(\"second\")\n  put "
     "file(\"@/a\").exchange(\"@/b\")\n"
     "  put file(\"@/a\").read()\nend",
     "-- 0\n-- \"second\"\n", -1, "b", "first"},
    {"CreateListAndDeleteAFolder",
     "on main\n  d = file(\"@/d\")\n  put d.createFolder()\n  put d.createFolder()\n  "
     "file(\"@/d/b.txt\").write(\"1\")\n"
     "  file(\"@/d/.hidden\").write(\"1\")\n  file(\"@/d/sub\").createFolder()\n  put d.getAt(1)\n  put d.getAt(2)\n"
     "  put d.getAt(3)\n  put d.getAt(4)\n  put d.getAt(0)\n  put d.deleteFolder()\n  file(\"@/d/b.txt\").delete()\n"
     "  file(\"@/d/.hidden\").delete()\n  file(\"@/d/sub\").deleteFolder()\n  put d.deleteFolder()\n  put "
     "d.exists\nend",
     "-- 0\n-- 0\n-- [#name: \".hidden\", #folder: 0, #visible: 0]\n-- [#name: \"b.txt\", #folder: 0, #visible: 1]\n"
     "-- [#name: \"sub\", #folder: 1, #visible: 1]\n-- <Void>\n-- <Void>\n-- 1\n-- 0\n-- 0\n",
     -1},
    {"GetAtNeedsAnInteger", "on main\n  put file(\"@\").getAt(\"1\")\nend", "", 7},
    {"GetAtOfAFile", "on main\n  f = file(\"@/a\")\n  f.write(\"x\")\n  put f.getAt(1)\nend", "-- <Void>\n", -1},
};

// Where a row names a file, its bytes are checked on the disk as well, so a status of 0 alone does
// not pass: after the exchange, "b" must really hold "first".
TEST(FileObject, FileOperations) { RunRows(kOperations, std::size(kOperations)); }

// A path is only proposed unless #create is given, so `exists` is 0 in the first row and 1 in the
// second. That row finds the folder at offset 1 and no other slash behind it, which places the
// file directly in that folder. The last four characters, from length - 3 on, must be ".dat". Two
// paths are compared with #create, so the first file is already there when the second name is
// chosen.
const FileCase kTemp[] = {
    {"InTheObjectsFolder",
     "on main\n  p = file(\"@/a.txt\").getTempPath()\n  put offset(\"@/\", p)\n  n = length(\"@/\") + 1\n"
     "  put offset(\"/\", char n to length(p) of p)\n  put file(p).exists\nend",
     "-- 1\n-- 0\n-- 0\n", -1},
    {"AFolderObjectsOwnFolder",
     "on main\n  p = file(\"@\").getTempPath([#create: 1, #extension: \"dat\"])\n"
     "  put offset(\"@/\", p)\n  n = length(p) - 3\n  put char n to length(p) of p\n  put file(p).exists\nend",
     "-- 1\n-- \".dat\"\n-- 1\n", -1},
    {"TwoAreDifferent",
     "on main\n  f = file(\"@\")\n  a = f.getTempPath([#create: 1])\n  b = f.getTempPath([#create: 1])\n  put a = "
     "b\nend",
     "-- 0\n", -1},
    {"NoNameUsesTheSystemsFolder", "on main\n  put stringp(file().getTempPath())\nend", "-- 1\n", -1},
    {"ExtensionWithASlashIsRefused", "on main\n  put file(\"@\").getTempPath([#extension: \"a/b\"])\nend", "-- 1\n",
     -1},
    {"OptionsMustBeAPropertyList", "on main\n  put file(\"@\").getTempPath(\"dat\")\nend", "", 19},
    {"ExtensionMustBeAString", "on main\n  put file(\"@\").getTempPath([#extension: 4])\nend", "", 10},
};

// The names differ from run to run, so the rows test parts of a path and never print a whole one.
TEST(FileObject, TemporaryPaths) { RunRows(kTemp, std::size(kTemp)); }

// A session turned safe after the object was made: every operation that
// changes the disk is refused when it is called; reading goes on.
const FileCase kSafe[] = {
    {"FileIsRefused", "on main\n  set the safePlayer to 1\n  put file(\"@/a\")\nend", "", 102},
    {"ReadStillWorks",
     "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  put f.read()\n  put f.exists\nend",
     "-- \"abcdefgh\"\n-- 1\n", -1},
    {"Write", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  put f.write(\"x\")\nend", "", 102,
     "old.txt", "abcdefgh"},
    {"WriteThroughAnOpenStream",
     "on main\n  f = file(\"@/old.txt\")\n  f.open([#write: 1])\n  set the safePlayer to 1\n  put f.write(\"x\")\nend",
     "", 102, "old.txt", "abcdefgh"},
    {"WriteValue", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  put f.writeValue(1)\nend", "", 102,
     "old.txt", "abcdefgh"},
    {"Delete", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  put f.delete()\nend", "", 102,
     "old.txt", "abcdefgh"},
    {"Rename", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  put f.rename(\"@/n\")\nend", "", 102,
     "old.txt", "abcdefgh"},
    {"CopyTo", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  put f.copyTo(\"@/n\")\nend", "", 102},
    {"Exchange", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  put f.exchange(\"@/n\")\nend", "",
     102},
    {"CreateFolder", "on main\n  f = file(\"@/d\")\n  set the safePlayer to 1\n  put f.createFolder()\nend", "", 102},
    {"DeleteFolder", "on main\n  f = file(\"@\")\n  set the safePlayer to 1\n  put f.deleteFolder()\nend", "", 102},
    {"OpenToWrite", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  put f.open([#create: 1])\nend",
     "", 102, "old.txt", "abcdefgh"},
    {"OpenToRead", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  put f.open()\nend", "-- 0\n", -1},
    {"TempFileCreated", "on main\n  f = file(\"@\")\n  set the safePlayer to 1\n  put f.getTempPath([#create: 1])\nend",
     "", 102},
    {"TypeSet", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  f.type = \"TEXT\"\nend", "", 102},
    {"LockedSet", "on main\n  f = file(\"@/old.txt\")\n  set the safePlayer to 1\n  f.locked = 1\nend", "", 102},
};

// The table checks the error of each call and, in many rows, that the old file kept its bytes. It
// has no way to say that a new file or folder must be absent, so the second part looks for one
// directly.
TEST(FileObject, SafePlayerAskedAtEveryCall) {
    RunRows(kSafe, std::size(kSafe), "old.txt", "abcdefgh");
    // Nothing of the refused operations reached the disk.
    const std::string folder = FreshFolder("SafeLeavesNothing");
    // RunRows is not used here because the folder has to be looked at after the script has run.
    StageMovie m;
    // Without this, file() itself would be refused, and the folder would be absent without
    // createFolder ever being tried.
    m.HostKind("Author");
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    // The objects are made before the switch, since file() is refused after it. The output and
    // error are not looked at here; the CreateFolder row has already checked the 102.
    m.Run(Replace("on main\n  d = file(\"@/d\")\n  n = file(\"@/n\")\n  set the safePlayer to 1\n  d.createFolder()\n"
                  "end",
                  folder));
    struct stat st;
    // stat answers 0 for a path that exists, so any other answer means that no folder was made.
    EXPECT_NE(stat((folder + "/d").c_str(), &st), 0);
}

// Outside the author's environment no file object is made at all, and
// nothing reaches the disk; the name is still checked first.
const FileCase kNotAuthor[] = {
    {"FileIsRefused", "on main\n  put file(\"@/a\")\nend", "", 102},
    {"NothingIsWritten", "on main\n  f = file(\"@/old.txt\")\n  f.write(\"x\")\nend", "", 102, "old.txt", "abcdefgh"},
    {"NameMustBeAString", "on main\n  put file(3)\nend", "", 10},
};

// The lower-case "author" shows that the kind is compared with regard to case. The number passed
// to file() gives 10 and not 102, which is how the rows tell the check of the name from the
// refusal.
TEST(FileObject, OnlyTheAuthorMakesFileObjects) {
    // The same rows run once for each kind; their folders are emptied and old.txt is written again
    // every time, so no kind sees what another left.
    for (const char *kind : {"Projector", "author", ""})
        RunRows(kNotAuthor, std::size(kNotAuthor), "old.txt", "abcdefgh", kind);
}

} // namespace

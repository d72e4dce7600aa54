// Loads a bitmap member whose media is a linked file holding the input's
// bytes, as a member naming a picture file beside its movie loads when a
// sprite first needs it; with flag 1 the file it names is not there.
//
// A load answers 1 with an image of a positive size and a depth the member
// keeps, or 0 with no image and nothing kept as loaded; a file not there
// never loads. Unloaded and loaded again, the member gives the same image
// (flag 2 loads it a second time). The linked file is only read: its
// bytes stay as they were, and nothing else appears in the scratch folder.
// Nothing may crash, read out of bounds or stay allocated once the member
// is erased.
//
// Input: one byte of flags, then the file's bytes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"

#include "cast_world.h"
#include "platform/filespec.h"
#include "platform/image_ops.h"
#include "platform/memory.h"
#include "scratch_file.h"
#include "scratch_tree.h"

namespace fs = std::filesystem;

namespace {

FuzzCastWorld &TheWorld() {
    static FuzzCastWorld *w = new FuzzCastWorld(2);
    return *w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    FuzzCastWorld &w = TheWorld();
    const uint8_t flags = data[0];
    static const fs::path folder = ScratchFilePath("linked_media_fuzz");
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    const fs::path file = folder / "picture.bmp";
    if (!(flags & 1)) Check(WriteScratchFile(file.string(), data + 1, size - 1));
    const auto before = Tree(folder);

    const size_t blocks = KvlBlocksInUse();
    const uint32_t ref = MakeMemberRef(w.cast, 1);
    Check(CreateMember(nullptr, &w.es, ref, kMemberTypeBitmap, nullptr, nullptr, 0, 0, 0, nullptr) == 1);
    CastMember *m = GetMemberByRef(&w.es, ref);
    m->attrFlags |= kAttrLinked;
    FileSpec spec{};
    Check(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, file.c_str()));
    Check(SetMemberLinkedFile(m, &spec) == 1);
    // A new member counts as loaded, empty; one read from a movie whose
    // media is a file has not loaded it yet.
    Check(BitmapDataOf(m)->image == nullptr);
    m->flags &= ~kMemberLoaded;

    const int32_t loaded = LoadMemberIfNeeded(nullptr, m);
    Check(loaded == 0 || loaded == 1);
    m = GetMemberByRef(&w.es, ref);
    const BitmapTypeData *d = BitmapDataOf(m);
    if (flags & 1) Check(loaded == 0);
    if (loaded == 1) {
        Check((m->flags & kMemberLoaded) != 0);
        Check(d->image != nullptr && d->image->width > 0 && d->image->height > 0);
        const int32_t depth = d->image->depth;
        Check(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32);
        if (flags & 2) {
            KvlImage *first = KvlImageDuplicate(d->image);
            UnloadMember(nullptr, m, 0);
            m = GetMemberByRef(&w.es, ref);
            Check(BitmapDataOf(m)->image == nullptr && (m->flags & kMemberLoaded) == 0);
            Check(LoadMemberIfNeeded(nullptr, m) == 1);
            m = GetMemberByRef(&w.es, ref);
            Check(KvlImagesEqual(first, BitmapDataOf(m)->image));
            KvlImageDispose(first);
        }
    } else {
        Check((m->flags & kMemberLoaded) == 0);
        Check(d->image == nullptr);
    }
    // The file is only read.
    Check(Tree(folder) == before);
    EraseMember(nullptr, &w.es, ref);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}

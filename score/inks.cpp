/*
 * Works out how a sprite is drawn from its ink, blend, colours and draw kind. PrepareSpriteInk
 * starts from the ink table's row, then runs ordered steps in which later ones override the mode,
 * software path and colours chosen earlier, and stores the outcome in the channel. SpriteTransfer
 * only reads those stored results and turns their colours into RGB, so the channel must be
 * prepared again after its ink, blend or colours change.
 */
#include "score/inks.h"

namespace {

struct InkRow {
    int32_t code;
    const char *name;
    int32_t mode;
    bool software;
};

constexpr InkRow kInks[] = {
#define SPRITE_INK_ROW(code, name, mode, software) {code, #name, mode, software != 0},
    SPRITE_INKS(SPRITE_INK_ROW)
#undef SPRITE_INK_ROW
};

// Null means the code has no row, such as 10; each caller supplies its own fallback. A returned
// pointer stays valid because the table is static.
const InkRow *InkRowOf(int32_t ink) {
    for (const InkRow &r : kInks)
        if (r.code == ink) return &r;
    return nullptr;
}

// A fourth byte of 1 marks the record as direct RGB, so these two do not depend on the palette.
constexpr ColourRecord kBlack{{0, 0, 0, 1}};
constexpr ColourRecord kWhite{{255, 255, 255, 1}};

// The inks whose software path the older rules take only for deep, unscaled images.
bool OlderRulesDeepOnly(int32_t ink) {
    // Matte (8), mask (9), background transparent (36), lighten (40) and darken (41) are left out,
    // so they keep the table's answer under the older rules too.
    return (ink >= 4 && ink <= 7) || ink == 32 || (ink >= 33 && ink <= 35) || (ink >= 37 && ink <= 39);
}

bool UsableMaskDepth(int32_t depth, bool older) {
    if (older) return depth == 1;
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 32;
}

} // namespace

int32_t InkTransferMode(int32_t ink) {
    const InkRow *r = InkRowOf(ink);
    return r != nullptr ? r->mode : kKvlModeCopy;
}

bool InkTableSoftware(int32_t ink) {
    const InkRow *r = InkRowOf(ink);
    return r != nullptr ? r->software : true;
}

const char *InkName(int32_t ink) {
    const InkRow *r = InkRowOf(ink);
    return r != nullptr ? r->name : "";
}

uint32_t PrepareSpriteInk(SpriteChannel *channel, int32_t deepImage, const InkContext &context) {
    if (channel == nullptr) return 0;
    SpriteChannel &c = *channel;
    const bool older = context.olderRules != 0, deep = deepImage != 0;
    const int32_t ink = c.ink & kSpriteInkMask;
    const bool blendActive = (c.lineByte & kSpriteLineBlendActive) != 0;
    const bool scaled = SpriteIsScaled(&c) != 0;
    const bool shape = c.drawKind == kDrawKindShape;

    // 1. Colours as the score gives them.
    c.resolvedFore = ColourRecord{{c.foreColor[0], c.foreColor[1], c.foreColor[2],
                                   static_cast<uint8_t>(c.scoreFlags & kSpriteScoreForeRgb ? 1 : 0)}};
    c.resolvedBack = ColourRecord{{c.backColor[0], c.backColor[1], c.backColor[2],
                                   static_cast<uint8_t>(c.scoreFlags & kSpriteScoreBackRgb ? 1 : 0)}};
    c.transparentColour = kWhite;
    c.lightenColour = ColourRecord{};
    c.darkenColour = ColourRecord{};

    // 2. Blend level.
    bool formula = older && shape ? ink == kInk_blend : blendActive || ink == kInk_blend;
    // The blend byte runs backwards: 0 gives 65280 / 255 = 256, fully opaque, 128 gives 127, and
    // 255 gives 0. Without an active blend the level is 256, which the promotion steps below take
    // as nothing to blend.
    int32_t level = formula ? (65280 - int32_t{c.blend} * 256) / 255 : 256;

    // 3. Mode and software path by the table.
    int32_t mode = InkTransferMode(ink);
    bool software = InkTableSoftware(ink);
    // An add ink (34) on a deep image thus loses the software path once the sprite is scaled,
    // while its mode stays the same.
    if (older && OlderRulesDeepOnly(ink)) software = deep && !scaled;
    uint32_t flags = 0;

    // 4. Background transparent.
    if (ink == kInk_backgroundTransparent) {
        c.transparentColour = deep && !shape ? c.resolvedBack : kWhite;
        if (older && deep && c.drawKind == kDrawKindBitmap) c.resolvedFore = kBlack;
    }
    // 5. Lighten and darken.
    if (ink == kInk_lighten || ink == kInk_darken) {
        // Both colours must be saved here before the next two lines replace them with black and
        // white.
        c.lightenColour = c.resolvedBack;
        c.darkenColour = c.resolvedFore;
        c.resolvedFore = kBlack;
        c.resolvedBack = kWhite;
    }
    // 6. Mask.
    if (ink == kInk_mask) {
        if (c.drawKind == kDrawKindText) {
            software = false;
            // Opaque text masks by dropping its background colour. Blended text goes straight to
            // blend mode, which also keeps the promotion steps from changing it again.
            if (level == 256) {
                mode = kKvlModeBackgroundTransparent;
                c.transparentColour = c.resolvedBack;
            } else {
                mode = kKvlModeBlend;
            }
        } else if ((context.maskMemberType == 1 || context.maskMemberType == 13) &&
                   UsableMaskDepth(context.maskMemberDepth, older)) {
            flags |= kSpriteDrawMaskMember;
            mode = kKvlModeCopy;
            software = false;
        } else {
            mode = kKvlModeCopy;
            software = true;
        }
    }

    if (!older) {
        // 7. Blend promotion.
        if (mode != kKvlModeBlend && level < 256 && (deep || mode != kKvlModeBackgroundTransparent)) {
            // Background transparent needs the combined mode, since plain blend would lose its
            // transparent colour. A shallow image never gets here with that ink and keeps its
            // mode.
            if (mode == kKvlModeBackgroundTransparent) {
                mode = kKvlModeBlendTransparent;
                software = false;
            } else {
                mode = kKvlModeBlend;
                if (ink != kInk_copy) software = true;
            }
        }
        // 9. A mask member draws without the software path.
        if (flags & kSpriteDrawMaskMember) software = false;
    } else {
        // 8. Blend promotion of the older rules.
        if (mode != kKvlModeBlend && level < 256 && ink != kInk_mask &&
            (deep || mode != kKvlModeBackgroundTransparent)) {
            // Scaling is tested first, so a scaled background transparent sprite becomes a plain
            // blend. An unscaled shallow image matches neither branch and keeps its mode.
            if (scaled) {
                mode = kKvlModeBlend;
                software = false;
            } else if (deep) {
                if (mode == kKvlModeBackgroundTransparent) {
                    mode = kKvlModeBlendTransparent;
                    software = false;
                } else {
                    mode = kKvlModeBlend;
                    software = true;
                }
            }
        }
        // An active blend at full level still selects blend mode here, although the promotion
        // above skips level 256.
        if (!shape && ink == kInk_copy && deep && !scaled && blendActive && level == 256) {
            mode = kKvlModeBlend;
            software = true;
            c.resolvedBack = kWhite;
            c.resolvedFore = kBlack;
        }
        if (mode == kKvlModeBlend || mode == kKvlModeBlendTransparent) {
            if (!deep) {
                c.resolvedFore = kBlack;
                c.resolvedBack = kWhite;
            }
            // This replaces the transparent colour step 4 may have taken from the background. Deep
            // shapes keep their foreground, and deep Annex sprites keep both colours.
            c.transparentColour = kWhite;
            if (shape) {
                c.resolvedBack = kWhite;
            } else if (c.drawKind != kDrawKindAnnex) {
                c.resolvedFore = kBlack;
                c.resolvedBack = kWhite;
            }
        }
    }

    if (software) flags |= kSpriteDrawSoftware;
    // Tested last because it depends on the final mode and flags: matte is also copy mode, but its
    // software flag rules it out.
    if (mode == kKvlModeCopy && (flags & (kSpriteDrawMaskMember | kSpriteDrawSoftware)) == 0 && c.plain != 0)
        flags |= kSpriteDrawOpaqueCopy;
    c.transferMode = static_cast<uint32_t>(mode);
    c.blendLevel = static_cast<uint32_t>(level);
    c.drawFlags = flags;
    return flags;
}

uint32_t ColourRecordRgb(const ColourRecord &colour, const KvlColorTable *table) {
    // With the fourth byte 0, the first byte is a palette index and the other two are ignored.
    if (colour.bytes[3] != 0)
        return static_cast<uint32_t>(colour.bytes[0]) << 16 | static_cast<uint32_t>(colour.bytes[1]) << 8 |
               colour.bytes[2];
    return KvlColorTableRgb(table, colour.bytes[0]);
}

KvlTransfer SpriteTransfer(const SpriteChannel *channel, const KvlColorTable *table) {
    KvlTransfer t = KvlTransferOf(kKvlModeCopy);
    if (channel == nullptr) return t;
    t.mode = static_cast<int32_t>(channel->transferMode);
    // The level is unsigned in the channel, so capping it at 256 also bounds a negative value
    // stored there.
    t.level = static_cast<int32_t>(channel->blendLevel > 256 ? 256 : channel->blendLevel);
    t.fore = ColourRecordRgb(channel->resolvedFore, table);
    t.back = ColourRecordRgb(channel->resolvedBack, table);
    t.transparent = ColourRecordRgb(channel->transparentColour, table);
    t.lighten = ColourRecordRgb(channel->lightenColour, table);
    t.darken = ColourRecordRgb(channel->darkenColour, table);
    return t;
}

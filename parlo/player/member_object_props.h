// The member properties whose values are objects of the script layers: a
// bitmap's `image` (an image object over the member's pixels) and `member`
// (the member's own reference object), and every member's `media` and
// `compressedMedia` (media objects). Installed once with the player's
// other property services.
#pragma once

void InstallMemberObjectProperties(void);

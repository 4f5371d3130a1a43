// s16tgabe: a short image to a grey TGA file with every header word byte-exchanged.
#include "tgaconv_common.h"

namespace tgaconv {

INSTANTIATE_TEST_SUITE_P(S16tgabe, TgaConverter, ::testing::Values(Conv{"s16tgabe", false, true}));
INSTANTIATE_TEST_SUITE_P(S16tgabe, ShortConverter, ::testing::Values(Conv{"s16tgabe", false, true}));

}  // namespace tgaconv

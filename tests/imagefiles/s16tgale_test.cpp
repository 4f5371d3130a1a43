// s16tgale: a short image to a grey TGA file with the standard TGA header.
#include "tgaconv_common.h"

namespace tgaconv {

INSTANTIATE_TEST_SUITE_P(S16tgale, TgaConverter, ::testing::Values(Conv{"s16tgale", false, false}));
INSTANTIATE_TEST_SUITE_P(S16tgale, ShortConverter, ::testing::Values(Conv{"s16tgale", false, false}));
INSTANTIATE_TEST_SUITE_P(S16tgale, TgaDecoding, ::testing::Values(Conv{"s16tgale", false, false}));

}  // namespace tgaconv

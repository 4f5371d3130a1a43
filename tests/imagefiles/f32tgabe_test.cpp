// f32tgabe: a float image to a grey TGA file with every header word byte-exchanged.
#include "tgaconv_common.h"

namespace tgaconv {

INSTANTIATE_TEST_SUITE_P(F32tgabe, TgaConverter, ::testing::Values(Conv{"f32tgabe", true, true}));
INSTANTIATE_TEST_SUITE_P(F32tgabe, FloatConverter, ::testing::Values(Conv{"f32tgabe", true, true}));

}  // namespace tgaconv

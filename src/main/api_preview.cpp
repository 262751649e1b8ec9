// The page's previews, drawn by the same code the engine uses.
#include "color_math/color_math.hpp"
#include "compose/com.hpp"
#include "main/api.hpp"
#include "main/png_data_url.hpp"
#include "overlay/reticle.hpp"
#include "store/defaults.hpp"
#include "store/settings_values.hpp"

namespace tintavo {

// Keys the page leaves out take their neutral values, so a partial record still gives a full
// matrix. The numbers come back as one flat array.
Record Api::preview_matrix(const Record& filters) {
    refuse_non_numbers(filters, false);
    Record out = Record::array();
    for (double value :
         compose::matrix_5x4(build_matrix(filter_set_from(merged(neutral_filters(), filters)))))
        out.push_back(value);
    return out;
}

// Both checks run before the merge, so a bad value is refused rather than drawn. Null means the
// renderer gave no picture.
Record Api::preview_reticle(const Record& crosshair, bool holo) {
    refuse_non_numbers(crosshair, true);
    refuse_bad_crosshair_keys(crosshair);
    const auto picture =
        overlay::render_reticle(holo, crosshair_from(merged(DEFAULT_CROSSHAIR, crosshair)));
    if (!picture) return nullptr;
    return png_data_url(picture->width, picture->height, picture->pixels);
}

}  // namespace tintavo

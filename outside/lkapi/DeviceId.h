// Device ID texts as every route reports them: one made from a printer's
// make and model when it has none of its own, and the model the key asks
// the printer to be watched as.
#pragma once

#include <string>
#include <string_view>

namespace lkapi {

// "MFG:<first word>;MDL:<the rest>;" of a make-and-model text ("VALTO
// TN-500"; one word is maker and model both); empty for an empty text.
std::string device_id_from_make_and_model(std::string_view make_and_model);

// The device ID's fields as they are, with the model (MDL) replaced by
// `model`, or added after them when there is none; MODEL fields go. An
// empty `model` leaves the ID as it is.
std::string with_model(std::string_view id, std::string_view model);

} // namespace lkapi

// The front-panel buttons of the GPIO board: their lines, names and polarity.
#include "buttons.h"

const std::map<uint8_t, std::string> BUTTONS = {
    {7, "BTN_ESCAPE"},     {8, "BTN_CANCEL"},       {9, "BTN_UP"},      {10, "BTN_DOWN"},
    {11, "BTN_PLAYPAUSE"}, {12, "BTN_FASTFORWARD"}, {16, "BTN_REWIND"}, {17, "BTN_OK"},
};

const std::map<uint8_t, bool> BUTTONS_ACTIVE = {
    {7, true},   {8, false},  {9, false},  {10, false},
    {11, false}, {12, false}, {16, false}, {17, false},
};

const std::vector<uint8_t> BUTTONS_REGULAR = {8, 9, 10, 12, 11, 16, 17};

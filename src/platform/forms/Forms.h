// The whole forms layer in one include: components, forms, the loop and the dialogs service.
#pragma once
#include "platform/forms/Application.h"
#include "platform/forms/Component.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Form.h"
#include "platform/forms/Language.h"

#include "recipients/reception/deliveryreport.h"

#include <climits>

namespace reception {

int maxReferenceOf(ReferenceKind kind)
{
    switch (kind) {
    case ReferenceKind::OwnIdentifier:
        return INT_MAX;
    case ReferenceKind::MessageReference:
        break;
    }
    return 255;
}

} // namespace reception

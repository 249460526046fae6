// hads_qelproducts_codes.h: the product list's lookups with result codes, for the registry
// updates, which must tell "no framework" and "no such product" from memory running out (not
// installed).
#ifndef HADS_QELPRODUCTS_CODES_H
#define HADS_QELPRODUCTS_CODES_H

#include "hads_qelproducts.h"

namespace hads {

// hads_getproductframework: 0 and the framework; 16 when no acceptable framework is there; 3
// when memory ran out while looking (nothing is remembered: the next call tries again).
int product_framework(HadsFramework **framework);

// hads_getproductslist: 0 and the list; 16 without a framework; 3 when memory ran out while
// building it (the cache stays empty).
int products_list(HadsProduct ***list);

// hads_isqel_service: 0 and *answer 1 when the service is one of an installed product's, or
// when there is no framework, else 0; 3 when memory ran out before the lookup could complete
// (*answer is then meaningless).
int is_product_service(const char *service, int *answer);

} // namespace hads

#endif // HADS_QELPRODUCTS_CODES_H

// hads_config_methods.h: which installed product's service the methods of a service would
// reuse, as the registry's add refuses it with 14 (not installed; for the project's own tools,
// which name that service in their message).
#ifndef HADS_CONFIG_METHODS_H
#define HADS_CONFIG_METHODS_H

#include "hads_config.h"
#include "hads_qelproducts.h"

namespace hads {

// The rule of hads_add_service_common for the methods of `service`: 14 when the service is not
// one of the products' own and a method of it runs the program of another product service's
// method (or a relative one cannot be compared with them), with *product and *twin the first
// such product and service in the product list (both the product list's, not to be released);
// 0 when not (both NULL); 3 when memory ran out looking. product and twin may be NULL.
int find_product_method_twin(const HadsService &service, const HadsProduct **product,
                             const HadsService **twin);

} // namespace hads

#endif // HADS_CONFIG_METHODS_H

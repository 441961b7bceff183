/*
 * Fills the router one group of endpoints at a time. Since Router::Find takes the first match, the
 * order of these calls decides which route wins if two patterns fit the same path.
 */
#include "views/api/routes.hpp"

namespace tucano::views::api {

void RegisterRoutes(Router& router, APIHandler& handler, const controller::OpcoesFila& fila) {
  RegisterDocsRoutes(router);
  RegisterHealthRoutes(router);
  RegisterConfigRoutes(router, handler);
  RegisterSigningRoutes(router, handler);
  RegisterValidationRoutes(router, handler);
  RegisterSefazRoutes(router, handler);
  RegisterPendentesRoutes(router, handler, fila);
  RegisterConversaoRoutes(router);
  RegisterEmailRoutes(router, handler);
  RegisterReciboRoutes(router, handler);
  RegisterFluxoRoutes(router, handler);
}

}  // namespace tucano::views::api

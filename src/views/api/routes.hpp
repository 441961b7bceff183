#pragma once
// Registration of every route, one function per group of endpoints (each defined in
// its handlers_<group>.cpp), called in this order by RegisterRoutes.
#include "controller/pendentes.hpp"
#include "views/api/api_handler.hpp"
#include "views/api/router.hpp"

namespace tucano::views::api {

// /api/* (Swagger UI and /api/doc.json), /docs (Stoplight Elements), /redoc (Redoc), each
// served from its directory beside the executable ("swagger", "elements", "redoc").
void RegisterDocsRoutes(Router& router);
// GET /health
void RegisterHealthRoutes(Router& router);
// GET /getconfig, POST /loadconfig, /setconfig, /setconfigemail, /loadconfigjson
void RegisterConfigRoutes(Router& router, APIHandler& handler);
// POST /convln4, /jsontoxml (builds the LN4 field table)
void RegisterConversaoRoutes(Router& router);

// POST /assinar
void RegisterSigningRoutes(Router& router, APIHandler& handler);
// POST /validar (compiles the embedded NF-e schema)
void RegisterValidationRoutes(Router& router, APIHandler& handler);
// POST /enviar, /processar-nfce, /status, /consultar, /cancelar, /inutilizar, /gerarxmldestinatario
void RegisterSefazRoutes(Router& router, APIHandler& handler);
// POST /enviaremail
void RegisterEmailRoutes(Router& router, APIHandler& handler);

// POST /pdf, /print, /printcupom, /escpos; GET /pdf/:chave, /xml-destinatario/:chave
void RegisterReciboRoutes(Router& router, APIHandler& handler);

// POST /fluxonfce
void RegisterFluxoRoutes(Router& router, APIHandler& handler);

// GET /pendentes, POST /pendentes/:chave/tentar (tries made with `fila`'s limits),
// POST /pendentes/:chave/descartar
void RegisterPendentesRoutes(Router& router, APIHandler& handler, const controller::OpcoesFila& fila);

// Every route above, in order.
void RegisterRoutes(Router& router, APIHandler& handler, const controller::OpcoesFila& fila = {});

}  // namespace tucano::views::api

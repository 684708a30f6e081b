// Requests that change something, sent by a page of another origin. A form or
// an image on any site can make the browser send a request here with the
// user's cookie; only the platform's own pages (and, in local mode, the pages
// the origin test accepts) may change anything.
//
// A request changes something when it is a POST, or a GET that asks for a
// fresh lookup ("atualizar" in its query). Such a request comes from another
// origin when:
//   - it carries `Origin` and that is neither this server's own origin (the
//     scheme the front proxy reports, "://", and the `Host` it was sent to)
//     nor ORIGEM_PLATAFORMA; in local mode the origin test of the routing
//     has already refused such a request before this is asked;
//   - or it carries no `Origin` but `Sec-Fetch-Site` with a value other than
//     "same-origin" or "none" (a user's own navigation).
// Programs that send neither header (the upload client) are not affected.
#pragma once

namespace prospeccao::rotas {

class Pedido;

bool de_outra_origem(const Pedido& p);

}  // namespace prospeccao::rotas

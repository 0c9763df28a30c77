// The category tree of shops.

#include "tpv/comercio.h"

#include <QHash>

#include <functional>

namespace tpv::comercio {

namespace {
// Deepest level below which the listing still descends.
constexpr int NIVEL_MAXIMO = 50;
}  // namespace

std::vector<EntradaArbol> arbol() {
    const db::Filas todas = negocio::familias();
    std::set<QString> codigos;
    for (const db::Fila& f : todas) codigos.insert(f["codfamilia"].texto());

    // Children of each parent, in name order; the empty key is the top level.
    QHash<QString, std::vector<const db::Fila*>> hijas;
    for (const db::Fila& f : todas) {
        const QString madre = f["madre"].texto();
        hijas[codigos.count(madre) ? madre : QString()].push_back(&f);
    }

    std::vector<EntradaArbol> r;
    std::function<void(const QString&, int)> recorrer = [&](const QString& madre, int nivel) {
        const auto grupo = hijas.constFind(madre);
        if (grupo == hijas.constEnd()) return;
        for (const db::Fila* f : *grupo) {
            r.push_back({*f, nivel});
            if (nivel < NIVEL_MAXIMO) recorrer((*f)["codfamilia"].texto(), nivel + 1);
        }
    };
    recorrer(QString(), 0);
    return r;
}

std::set<QString> descendientes(const QString& cod) {
    std::set<QString> r;
    std::vector<QString> pendientes{cod};
    while (!pendientes.empty()) {
        const QString madre = pendientes.back();
        pendientes.pop_back();
        const db::Filas hijas = db::todos(QStringLiteral("SELECT codfamilia FROM familias WHERE madre = ?"), {madre});
        for (const db::Fila& f : hijas) {
            // Each code is expanded once, so a cycle in the data ends the walk too.
            if (r.insert(f[0].texto()).second) pendientes.push_back(f[0].texto());
        }
    }
    return r;
}

void mover_familia(const QString& cod, const std::optional<QString>& madre) {
    const bool arriba = !madre || madre->isEmpty();
    if (!arriba && (*madre == cod || descendientes(cod).count(*madre)))
        throw TpvError(QStringLiteral("Una categoría no puede ir dentro de sí misma ni de una de sus subcategorías"));
    if (!arriba && !db::uno(QStringLiteral("SELECT 1 FROM familias WHERE codfamilia = ?"), {*madre}))
        throw TpvError(QStringLiteral("La categoría madre no existe"));
    db::ejecutar(QStringLiteral("UPDATE familias SET madre = ? WHERE codfamilia = ?"),
                 {arriba ? db::Valor() : db::Valor(*madre), cod});
}

}  // namespace tpv::comercio

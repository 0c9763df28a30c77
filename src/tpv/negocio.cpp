#include "tpv/negocio.h"

#include <nlohmann/json.hpp>

namespace tpv::negocio {

QString _texto(const std::optional<QString>& v, qsizetype maximo) {
    if (!v || v->isEmpty()) return QString();
    return util::cortar(util::recortar(*v), maximo);
}

QString _siguiente(TablaCodigo tabla) {
    const char* nombre = nullptr;
    const char* campo = nullptr;
    QString prefijo;
    switch (tabla) {
    case TablaCodigo::Agentes:
        nombre = "agentes";
        campo = "codagente";
        break;
    case TablaCodigo::Familias:
        nombre = "familias";
        campo = "codfamilia";
        prefijo = QStringLiteral("TPV");
        break;
    case TablaCodigo::Productos:
        nombre = "productos";
        campo = "referencia";
        break;
    }
    const QString contar = QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(nombre));
    const QString existe = QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?").arg(QLatin1String(nombre), QLatin1String(campo));
    long long n = db::uno(contar)->operator[](0).entero() + 1;
    while (db::uno(existe, {prefijo + QString::number(n)})) ++n;
    return prefijo + QString::number(n);
}

const Etiquetas& TIPOS() {
    static const Etiquetas t = {{"peluqueria", "Peluquería"}, {"bar", "Bar"}, {"restaurante", "Restaurante"},
                                {"comercio", "Comercio"}};
    return t;
}

const Etiquetas& DESTINOS() {
    static const Etiquetas d = {{"ticket", "Solo ticket"}, {"cocina", "Cocina"}, {"barra", "Barra"}};
    return d;
}

bool instalado() { return util::verdadero(db::ajuste(QStringLiteral("instalado"), false)); }

QString tipo() {
    const db::Json t = db::ajuste(QStringLiteral("tipo"), "peluqueria");
    return t.is_string() ? QString::fromStdString(t.get<std::string>()) : QString::fromStdString(t.dump());
}

bool es_hosteleria() {
    const QString t = tipo();
    return t == u"bar" || t == u"restaurante";
}

bool es_comercio() { return tipo() == u"comercio"; }

bool es_admin(const Op& op) { return op && op->admin; }

QString nombre_de(const std::optional<QString>& nick) {
    const QString n = nick.value_or(QString());
    const auto fila = db::uno(QStringLiteral("SELECT nombre FROM usuarios WHERE nick = ?"), {n});
    return fila ? (*fila)[0].texto() : n;
}

QString nombre_agente(const std::optional<QString>& codagente) {
    const auto fila = db::uno(QStringLiteral("SELECT nombre FROM agentes WHERE codagente = ?"),
                              {codagente.value_or(QString())});
    return fila ? (*fila)[0].texto() : QString();
}

void anotar(const QString& accion, const QString& detalle, std::optional<double> importe, const Op& op) {
    std::optional<double> redondeado;
    if (importe) redondeado = util::redondear(*importe, 2);
    db::ejecutar(QStringLiteral("INSERT INTO tpv_registro (nick, nombre, accion, detalle, importe) "
                                "VALUES (?, ?, ?, ?, ?)"),
                 {op ? db::Valor(op->usuario) : db::Valor(), op ? db::Valor(op->nombre) : db::Valor(), accion,
                  util::cortar(detalle, 2000), redondeado});
}

}  // namespace tpv::negocio

// Example data that a new installation starts with, per business type.
// The order of every list decides the codes handed out.

#include "tpv/negocio.h"

#include <stdexcept>

namespace tpv::negocio {

namespace {

struct ProductoEjemplo {
    const char* nombre;
    double pvp;  // with VAT
};
struct FamiliaEjemplo {
    const char* nombre;
    // Must be a key of DESTINOS, or crear_familia throws and the example data stops there.
    const char* destino;
    std::vector<ProductoEjemplo> productos;
};
struct ZonaEjemplo {
    const char* nombre;
    std::vector<const char*> mesas;
};
// Everything one business type starts with. An empty list is valid and simply creates nothing, as
// with the zones of "peluqueria" or the professionals of "bar".
struct Ejemplo {
    const char* iva;  // tax code of every product
    std::vector<ZonaEjemplo> zonas;
    std::vector<const char*> profesionales;
    std::vector<FamiliaEjemplo> familias;
};

// The keys are those of TIPOS except "comercio", whose products need stock, barcodes and nested
// categories and live in COMERCIO. Positions in the lists become the display order of zones and
// tables, so moving an entry changes what the user sees.
const std::vector<std::pair<const char*, Ejemplo>>& EJEMPLOS() {
    static const std::vector<std::pair<const char*, Ejemplo>> e = {
        {"peluqueria",
         {"IVA21",
          {},
          {"Profesional 1"},
          {{"Servicios", "ticket", {{"Corte", 15.0}, {"Corte y peinado", 22.0}, {"Tinte", 35.0}, {"Barba", 10.0}}},
           {"Productos", "ticket", {{"Champú", 12.0}, {"Mascarilla", 14.0}}}}}},
        {"bar",
         {"IVA10",
          {{"Barra", {"B1", "B2", "B3", "B4", "B5", "B6"}}, {"Terraza", {"T1", "T2", "T3", "T4"}}},
          {},
          {{"Bebidas",
            "barra",
            {{"Caña", 2.5}, {"Copa de vino", 3.0}, {"Refresco", 2.8}, {"Café", 1.5}, {"Agua", 1.8}}},
           {"Tapas", "cocina", {{"Tortilla", 3.0}, {"Patatas bravas", 5.0}, {"Calamares", 8.0}}}}}},
        {"restaurante",
         {"IVA10",
          {{"Salón", {"1", "2", "3", "4", "5", "6", "7", "8"}}, {"Terraza", {"T1", "T2", "T3", "T4"}}},
          {},
          {{"Bebidas",
            "barra",
            {{"Agua", 1.8}, {"Refresco", 2.8}, {"Caña", 2.5}, {"Copa de vino", 3.0}, {"Café", 1.5}}},
           {"Entrantes", "cocina", {{"Ensalada mixta", 8.5}, {"Croquetas", 7.0}}},
           {"Principales", "cocina", {{"Entrecot", 18.0}, {"Pasta", 11.0}, {"Pescado del día", 16.0}}},
           {"Postres", "cocina", {{"Tarta de queso", 5.0}, {"Flan", 4.0}}}}}},
    };
    return e;
}

// Minutes a service occupies in the agenda.
const std::vector<std::pair<const char*, int>>& DURACIONES() {
    // The names must equal those of the products in EJEMPLOS letter by letter. A product without
    // an entry, such as "Champú", gets no duration and is not bookable.
    static const std::vector<std::pair<const char*, int>> d = {
        {"Corte", 30}, {"Corte y peinado", 45}, {"Tinte", 90}, {"Barba", 15}};
    return d;
}

// `peso` decides how the rest is read: for a weighed article the price is per kilogram and
// `codigo` goes to the scale column, otherwise `codigo` is used for the barcode.
struct ArticuloTienda {
    const char* nombre;
    double pvp;  // with VAT; per kilogram when weighed
    const char* iva;
    const char* codigo;  // scale code when weighed, else the barcode without its check digit
    double stock;
    // Stored as `stockmin`, next to the starting stock.
    double minimo;
    bool peso;
};
struct FamiliaTienda {
    const char* nombre;
    // Matched by name against categories already created, so the parent has to come earlier in the
    // list.
    const char* madre;  // nullptr at the top level
    std::vector<ArticuloTienda> productos;
};

// Three levels are used: "Yogures" hangs from "Lácteos" and this one from "Alimentación".
// "Alimentación" has no products of its own and is there as a parent.
const std::vector<FamiliaTienda>& COMERCIO() {
    static const std::vector<FamiliaTienda> c = {
        {"Alimentación", nullptr, {}},
        {"Lácteos", "Alimentación", {{"Leche entera 1 L", 0.95, "IVA4", "841234500001", 48, 12, false}}},
        {"Yogures",
         "Lácteos",
         {{"Yogur natural pack 4", 1.6, "IVA10", "841234500002", 20, 6, false},
          {"Yogur griego pack 4", 2.4, "IVA10", "841234500003", 12, 4, false}}},
        {"Frutas",
         "Alimentación",
         {{"Manzanas", 2.49, "IVA4", "00123", 25, 5, true}, {"Plátanos", 1.99, "IVA4", "00124", 30, 5, true}}},
        {"Droguería",
         nullptr,
         {{"Detergente 3 L", 6.95, "IVA21", "841234500004", 10, 3, false},
          {"Papel higiénico 12 rollos", 4.5, "IVA21", "841234500005", 15, 5, false}}},
    };
    return c;
}

// Creates each category, remembers its code by name, and then adds its products. Starting from an
// empty catalogue, "Alimentación" gets TPV1, "Lácteos" TPV2 with parent TPV1, and "Yogures" TPV3
// with parent TPV2.
void ejemplos_tienda() {
    std::vector<std::pair<QString, QString>> codigos;  // category name → code
    for (const FamiliaTienda& f : COMERCIO()) {
        // Stays absent for a top-level category, which crear_familia stores as NULL. A parent name
        // not found among the earlier ones would end the same way, without an error.
        std::optional<QString> madre;
        for (const auto& [nombre, codigo] : codigos)
            if (f.madre && nombre == QString::fromUtf8(f.madre)) madre = codigo;
        const QString nombre = QString::fromUtf8(f.nombre);
        const QString cod = crear_familia(nombre, QStringLiteral("ticket"), madre);
        // Added before the next category is handled, so that one can already name this one as its
        // parent.
        codigos.emplace_back(nombre, cod);
        for (const ArticuloTienda& a : f.productos) {
            const QString articulo = QString::fromUtf8(a.nombre);
            const QString codigo = QString::fromUtf8(a.codigo);
            const QString ref = crear_producto(articulo, cod, QString::fromUtf8(a.iva), a.pvp);
            // crear_producto fills just the basic columns, so the rest are set here. Exactly one
            // of the two codes is stored and the other is NULL: "Manzanas" puts "00123" in
            // `codbalanza`, while the milk fills `codbarras` with the result of util::con_digito.
            db::ejecutar(QStringLiteral("UPDATE productos SET imagen = ?, peso = ?, codbalanza = ?, codbarras = ?, "
                                        "controlstock = 1, stock = ?, stockmin = ? WHERE referencia = ?"),
                         {imagen_ejemplo(articulo), a.peso, a.peso ? db::Valor(codigo) : db::Valor(),
                          a.peso ? db::Valor() : db::Valor(util::con_digito(codigo)), a.stock, a.minimo, ref});
        }
    }
}

// Compares whole names, so "Corte y peinado" gives 45 and is not taken for "Corte" with 30. Names
// not listed give no value.
std::optional<int> duracion(const QString& producto) {
    for (const auto& [nombre, minutos] : DURACIONES())
        if (producto == QString::fromUtf8(nombre)) return minutos;
    return std::nullopt;
}

}  // namespace

// Goes through the same creation functions as the user's own entries, so their checks and code
// numbering apply. Categories come before their products because each product needs the code of
// its category.
void _ejemplos(const QString& tipo_) {
    if (tipo_ == u"comercio") return ejemplos_tienda();

    // Points into the static list of EJEMPLOS, so it stays valid after the loop.
    const Ejemplo* e = nullptr;
    for (const auto& [clave, ejemplo] : EJEMPLOS())
        if (tipo_ == QString::fromUtf8(clave)) e = &ejemplo;
    // Thrown before the first insert, so an unknown type adds no data. It is not a TpvError, the
    // type used here for messages about what the user typed.
    if (!e) throw std::out_of_range("Tipo de negocio sin ejemplos: " + tipo_.toStdString());

    for (std::size_t i = 0; i < e->zonas.size(); ++i) {
        const ZonaEjemplo& z = e->zonas[i];
        // The value returned by the insert is the id of the new zone, which its tables need.
        // `orden` counts from 0, and the tables restart at 0 in each zone: in "bar", "Terraza" is
        // 1 and its "T1" is 0.
        const std::int64_t idzona = db::ejecutar(QStringLiteral("INSERT INTO tpv_zona (nombre, orden) VALUES (?, ?)"),
                                                 {QString::fromUtf8(z.nombre), static_cast<int>(i)});
        for (std::size_t j = 0; j < z.mesas.size(); ++j)
            db::ejecutar(QStringLiteral("INSERT INTO tpv_mesa (idzona, nombre, orden) VALUES (?, ?, ?)"),
                         {idzona, QString::fromUtf8(z.mesas[j]), static_cast<int>(j)});
    }
    for (const FamiliaEjemplo& f : e->familias) {
        const QString nombre = QString::fromUtf8(f.nombre);
        // In an empty catalogue the "bar" list gives TPV1 to "Bebidas" with products 1 to 5, and
        // TPV2 to "Tapas" with products 6 to 8.
        const QString cod = crear_familia(nombre, QString::fromUtf8(f.destino));
        // When no example picture exists for the name, the absent value leaves the category
        // without one.
        guardar_imagen(QStringLiteral("familias"), cod, imagen_ejemplo(nombre));
        for (const ProductoEjemplo& p : f.productos) {
            const QString producto = QString::fromUtf8(p.nombre);
            const QString ref = crear_producto(producto, cod, QString::fromUtf8(e->iva), p.pvp);
            guardar_imagen(QStringLiteral("productos"), ref, imagen_ejemplo(producto));
            // Takes effect for the four services in DURACIONES; the food and drink products match
            // none and stay without a duration.
            if (const auto minutos = duracion(producto)) guardar_duracion(ref, minutos);
        }
    }
    for (const char* nombre : e->profesionales) crear_agente(QString::fromUtf8(nombre));
}

}  // namespace tpv::negocio

// The schema check of a copy: every object in it is one this program creates, as it creates it.
#include "tpv/copias_interno.h"

#include <sqlite3.h>

#include <QStringList>

#include <algorithm>
#include <map>
#include <set>

namespace tpv::copias::interno {

namespace {

// --- the schema of a copy ----------------------------------------------------------------

// ASCII letters in lower case, as SQLite compares names.
QString minusculas(QString s) {
    for (QChar& ch : s)
        if (ch >= u'A' && ch <= u'Z') ch = QChar(ch.unicode() + 32);
    return s;
}

bool de_palabra(QChar ch) { return ch.isLetterOrNumber() || ch == u'_' || ch == u'$' || ch.unicode() >= 0x80; }

// The SQL text of a schema object as SQLite reads it, in tokens: comments and blanks
// dropped, words in lower case, quoted texts as they stand (quoted names in lower case),
// every other sign on its own. Two texts that differ only in spacing, case or comments
// give the same tokens.
std::vector<QString> piezas(const QString& sql) {
    std::vector<QString> r;
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n;) {
        const QChar ch = sql[i];
        if (ch.isSpace()) {
            ++i;
        } else if (sql.mid(i, 2) == QLatin1String("--")) {
            const qsizetype fin = sql.indexOf(u'\n', i);
            i = fin < 0 ? n : fin + 1;
        } else if (sql.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype fin = sql.indexOf(QLatin1String("*/"), i + 2);
            i = fin < 0 ? n : fin + 2;
        } else if (ch == u'\'' || ch == u'"' || ch == u'`' || ch == u'[') {
            const QChar cierre = ch == u'[' ? QChar(u']') : ch;
            qsizetype fin = i + 1;
            for (;;) {
                fin = sql.indexOf(cierre, fin);
                if (fin < 0) {
                    fin = n;
                    break;
                }
                ++fin;
                if (cierre == u']' || fin >= n || sql[fin] != cierre) break;
                ++fin;  // a doubled mark stands for itself
            }
            const QString trozo = sql.mid(i, fin - i);
            r.push_back(ch == u'\'' ? trozo : minusculas(trozo));
            i = fin;
        } else if (de_palabra(ch)) {
            qsizetype fin = i + 1;
            while (fin < n && de_palabra(sql[fin])) ++fin;
            r.push_back(minusculas(sql.mid(i, fin - i)));
            i = fin;
        } else {
            r.push_back(QString(ch));
            ++i;
        }
    }
    return r;
}

QString unir(const std::vector<QString>& p, std::size_t desde, std::size_t hasta) {
    QStringList l;
    for (std::size_t i = desde; i < hasta; ++i) l << p[i];
    return l.join(u' ');
}

// A schema object's statement: for a table, what comes before and after the brackets and
// each column or constraint inside them, whose order does not matter (a column added later
// goes to the end); for anything else the whole statement, in `cabeza`.
struct Forma {
    QString tipo;
    QString nombre;
    QString cabeza;
    std::set<QString> partes;
    QString cola;
};

Forma forma(const QString& tipo, const QString& nombre, const QString& sql) {
    Forma f{tipo, nombre, {}, {}, {}};
    const std::vector<QString> p = piezas(sql);
    const auto abre = std::find(p.begin(), p.end(), QStringLiteral("("));
    if (tipo != QLatin1String("table") || abre == p.end()) {
        f.cabeza = unir(p, 0, p.size());
        return f;
    }
    const std::size_t inicio = static_cast<std::size_t>(abre - p.begin());
    f.cabeza = unir(p, 0, inicio);
    std::size_t desde = inicio + 1;
    int nivel = 1;
    std::size_t i = desde;
    for (; i < p.size() && nivel > 0; ++i) {
        if (p[i] == QLatin1String("(")) ++nivel;
        if (p[i] == QLatin1String(")")) --nivel;
        if ((nivel == 1 && p[i] == QLatin1String(",")) || nivel == 0) {
            f.partes.insert(unir(p, desde, i));
            desde = i + 1;
        }
    }
    f.cola = unir(p, i, p.size());
    return f;
}

// The schema objects of a database by name in lower case. Left out are the ones SQLite
// makes on its own: the indexes behind UNIQUE and PRIMARY KEY (they follow from the table)
// and the counters and statistics tables.
std::map<QString, Forma> objetos(sqlite3* c) {
    std::map<QString, Forma> r;
    for (const auto& f : consultar(c, "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT "
                                      "IN ('sqlite_sequence', 'sqlite_stat1', 'sqlite_stat4')"))
        r.emplace(minusculas(f[1]), forma(f[0], f[1], f[2]));
    return r;
}

// This program's schema: every object it creates, the format number, and for each table
// the columns added since the first release, which a copy made before them lacks until
// the schema upgrade after the restore adds them.
struct Esquema {
    std::map<QString, Forma> objetos;
    std::map<QString, std::set<QString>> posteriores;
    int version = 0;
};

const Esquema& esquema_propio() {
    static const Esquema e = [] {
        Esquema r;
        sqlite3* c = abrir_nombre(":memory:", SQLITE_OPEN_READWRITE);
        try {
            db::preparar(c);
            r.objetos = objetos(c);
            r.version = consultar(c, "PRAGMA user_version")[0][0].toInt();
        } catch (...) {
            sqlite3_close_v2(c);
            throw;
        }
        sqlite3_close_v2(c);
        for (const db::Migracion& m : db::MIGRACIONES) {
            const std::vector<QString> p = piezas(QString::fromUtf8(m.columna) + u' ' + QString::fromUtf8(m.definicion));
            r.posteriores[QString::fromUtf8(m.tabla)].insert(unir(p, 0, p.size()));
        }
        return r;
    }();
    return e;
}

QString clase(const QString& tipo) {
    if (tipo == QLatin1String("table")) return QStringLiteral("tabla");
    if (tipo == QLatin1String("index")) return QStringLiteral("índice");
    if (tipo == QLatin1String("view")) return QStringLiteral("vista");
    if (tipo == QLatin1String("trigger")) return QStringLiteral("disparador");
    return tipo;
}

// Whether an object of the copy is what this program creates under its name: the same
// statement, or for a table the same columns and constraints, some of the later columns
// excepted.
bool igual_que_propio(const Forma& copia, const Forma& propia, const std::set<QString>& posteriores) {
    if (copia.tipo != propia.tipo || copia.cabeza != propia.cabeza || copia.cola != propia.cola) return false;
    for (const QString& parte : copia.partes)
        if (!propia.partes.count(parte)) return false;
    for (const QString& parte : propia.partes)
        if (!copia.partes.count(parte) && !posteriores.count(parte)) return false;
    return true;
}

}  // namespace

// Why the copy's schema is not one this program made, or none when it is. Every object
// must be one of the program's own as the program creates it (columns, hidden and
// generated ones too, types, defaults, constraints, indexes; no trigger or view): a copy
// changed by a database tool or made by a newer version would break every charge after
// the restore. A copy made before some tables, indexes or columns existed is accepted;
// the schema upgrade after the restore adds them.
std::optional<QString> esquema_ajeno(sqlite3* c) {
    const Esquema& propio = esquema_propio();
    if (consultar(c, "PRAGMA user_version")[0][0].toInt() > propio.version)
        return QStringLiteral("la hizo una versión más nueva del TPV");
    static const std::set<QString> ninguna;
    for (const auto& [nombre, objeto] : objetos(c)) {
        const auto p = propio.objetos.find(nombre);
        const auto posteriores = propio.posteriores.find(nombre);
        if (p == propio.objetos.end() ||
            !igual_que_propio(objeto, p->second, posteriores == propio.posteriores.end() ? ninguna : posteriores->second))
            return QStringLiteral("su estructura no es la que crea el TPV (") + clase(objeto.tipo) + QStringLiteral(" «") +
                   objeto.nombre + QStringLiteral("»)");
    }
    return std::nullopt;
}

}  // namespace tpv::copias::interno

# Writes the administrators' PostgreSQL setup file: TEMPLATE with every step of each set inlined
# in the order of its version, each applied only when its version table does not hold it yet, and
# the operators' rights (RIGHTS) once at the end. SETS is "version_table=folder|…", in the order
# the program's runner applies them.
#   cmake -DOUTPUT=… -DTEMPLATE=… -DRIGHTS=… -DSETS=… -P generate-setup.cmake
string(REPLACE "|" ";" sets "${SETS}")
set(steps "")
foreach(set IN LISTS sets)
    string(REGEX REPLACE "=.*$" "" table "${set}")
    string(REGEX REPLACE "^[^=]*=" "" folder "${set}")
    string(APPEND steps "CREATE TABLE IF NOT EXISTS ${table} (\n"
        "    version INTEGER PRIMARY KEY,\n    name TEXT NOT NULL,\n    applied_at TEXT NOT NULL\n);\n")
    file(GLOB files RELATIVE ${folder} ${folder}/*.sql)
    # Numbered files sort by their number; the runner reads the number as an integer.
    list(SORT files COMPARE NATURAL)
    foreach(file IN LISTS files)
        if(NOT file MATCHES "^([0-9]+)-(.+)\\.sql$")
            continue()
        endif()
        math(EXPR version "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        if(version LESS_EQUAL 0)
            continue()
        endif()
        set(flag "apply_${table}_${version}")
        file(READ ${folder}/${file} body)
        if(NOT body MATCHES "\n$")
            string(APPEND body "\n")
        endif()
        string(APPEND steps
            "\n-- ${file}\n"
            "SELECT NOT EXISTS (SELECT 1 FROM ${table} WHERE version = ${version}) AS ${flag} \\gset\n"
            "\\if :${flag}\n"
            "${body}"
            "INSERT INTO ${table} (version, name, applied_at)\n"
            "    VALUES (${version}, '${name}', "
            "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'));\n"
            "\\endif\n")
    endforeach()
endforeach()
file(READ ${RIGHTS} rights)
file(READ ${TEMPLATE} setup)
string(REPLACE "@LANYAO_STEPS@" "${steps}" setup "${setup}")
string(REPLACE "@LANYAO_RIGHTS@" "\n${rights}" setup "${setup}")
file(WRITE ${OUTPUT} "${setup}")

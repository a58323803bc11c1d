# The login dialog's secret: chosen here once, for the dialog (a generated header) and for
# everything that must say whether a build carries the development secret (--version, the
# package's version). LANYAO_LOGIN_SECRET_SOURCE says where it comes from:
#   cache        the cache variable LANYAO_LOGIN_SECRET (default: the development secret)
#   environment  the environment variable LANYAO_LOGIN_SECRET, read at every configure and
#                never stored in the cache, so that it is on no command line (scripts/package)
#   development  the development secret, chosen on purpose (scripts/package --development)
set(lanyao_development_secret "12345678901234567890")
set(LANYAO_LOGIN_SECRET "${lanyao_development_secret}" CACHE STRING
    "Secret of the login dialog's daily password; replace the development default for release")
set(LANYAO_LOGIN_SECRET_SOURCE cache CACHE STRING
    "Where the login secret comes from: cache, environment or development")
set_property(CACHE LANYAO_LOGIN_SECRET_SOURCE PROPERTY STRINGS cache environment development)

if(LANYAO_LOGIN_SECRET_SOURCE STREQUAL "environment")
    if("$ENV{LANYAO_LOGIN_SECRET}" STREQUAL "")
        message(FATAL_ERROR "配置中止：LANYAO_LOGIN_SECRET_SOURCE=environment，但环境变量 "
            "LANYAO_LOGIN_SECRET 没有设置。请先 export LANYAO_LOGIN_SECRET 再配置；只作开发测试的"
            "构建请用 -DLANYAO_LOGIN_SECRET_SOURCE=development。")
    endif()
    set(lanyao_login_secret "$ENV{LANYAO_LOGIN_SECRET}")
    if(lanyao_login_secret STREQUAL lanyao_development_secret)
        message(FATAL_ERROR "配置中止：环境变量 LANYAO_LOGIN_SECRET 是开发用的默认密钥，不能用于"
            "正式构建。请换成你们自己的密钥。")
    endif()
elseif(LANYAO_LOGIN_SECRET_SOURCE STREQUAL "development")
    set(lanyao_login_secret "${lanyao_development_secret}")
elseif(LANYAO_LOGIN_SECRET_SOURCE STREQUAL "cache")
    if(LANYAO_LOGIN_SECRET STREQUAL "")
        message(FATAL_ERROR "配置中止：LANYAO_LOGIN_SECRET 是空的。请给出密钥，或去掉这个设置以使用开发密钥。")
    endif()
    set(lanyao_login_secret "${LANYAO_LOGIN_SECRET}")
else()
    message(FATAL_ERROR "配置中止：LANYAO_LOGIN_SECRET_SOURCE 只能是 cache、environment 或 "
        "development，而不是“${LANYAO_LOGIN_SECRET_SOURCE}”。")
endif()

if(lanyao_login_secret STREQUAL lanyao_development_secret)
    set(LANYAO_DEVELOPMENT_SECRET ON)
else()
    set(LANYAO_DEVELOPMENT_SECRET OFF)
endif()

# The secret goes into a header as byte values, readable by the owner only, never into a
# compiler command line (visible in `ps`, build.ninja and compile_commands.json).
string(HEX "${lanyao_login_secret}" lanyao_secret_hex)
string(REGEX REPLACE "(..)" "0x\\1, " LANYAO_LOGIN_SECRET_BYTES "${lanyao_secret_hex}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/loginsecret.h.in
    ${PROJECT_BINARY_DIR}/generated/loginsecret/loginsecret.h
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
unset(lanyao_login_secret)
unset(lanyao_secret_hex)
unset(LANYAO_LOGIN_SECRET_BYTES)

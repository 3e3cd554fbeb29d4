# The `web` target: the page built with Emscripten (host/web/CMakeLists.txt) into ZUB_WEB_DIR, from this
# build's generated sources and block. Defined only where emcmake is installed.
find_program(ZUB_EMCMAKE emcmake)
# Emscripten's JavaScript optimiser needs acorn, which Debian installs as a Node module of its own.
find_path(ZUB_NODE_MODULES acorn/package.json PATHS /usr/share/nodejs /usr/lib/nodejs /usr/local/lib/node_modules)
set(ZUB_WEB_DIR ${CMAKE_BINARY_DIR}/web CACHE PATH "Where the web target puts the page")
if(ZUB_EMCMAKE AND ZUB_NODE_MODULES AND TARGET zub_block)
  set(web_env ${CMAKE_COMMAND} -E env NODE_PATH=${ZUB_NODE_MODULES})
  add_custom_target(web
    COMMAND ${web_env} ${ZUB_EMCMAKE} ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR}/host/web -B ${CMAKE_BINARY_DIR}/web-build
            -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUB_WERROR=${ZUB_WERROR} -DZUB_GENERATED_DIR=${ZUB_GEN_DIR}
            -DZUB_BLOCK=${ZUB_BLOCK} -DZUB_WEB_DIR=${ZUB_WEB_DIR}
    COMMAND ${web_env} ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}/web-build
    COMMENT "Building the web page into ${ZUB_WEB_DIR}"
    USES_TERMINAL
    VERBATIM)
  add_dependencies(web zub_font zub_text zub_block)
endif()

# The request record, rate-limit middleware, health answer, landing page and icon.
hw_test(server_extras_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_template_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/landpage_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/icon_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/health_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/ratelimit_middleware_test.cpp
  DEPS hw_server_extras)

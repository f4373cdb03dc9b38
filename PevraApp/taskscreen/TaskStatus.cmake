# View models of the task screen's status pieces (no Quick: tested without a window).
add_library(pevra_app_taskstatus STATIC
  ${CMAKE_CURRENT_LIST_DIR}/StepsVM.h ${CMAKE_CURRENT_LIST_DIR}/StepsVM.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrayVM.h ${CMAKE_CURRENT_LIST_DIR}/TrayVM.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShippingVM.h ${CMAKE_CURRENT_LIST_DIR}/ShippingVM.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PickFlightsModel.h ${CMAKE_CURRENT_LIST_DIR}/PickFlightsModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AgentCardsVM.h ${CMAKE_CURRENT_LIST_DIR}/AgentCardsVM.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TaskStatus.h ${CMAKE_CURRENT_LIST_DIR}/TaskStatus.cpp
)
target_link_libraries(pevra_app_taskstatus PUBLIC pevra_app_wording pevra_app_taskscreen pevra_app_chat pevra_app_hub pevra_app_tasks pevra_app_project
  pevra_app_shell PevraCore Qt6::Core Qt6::Gui)
set_target_properties(pevra_app_taskstatus PROPERTIES AUTOMOC ON)
pevra_app_area(pevra_app_taskstatus)

# Nothing attached at start; then the bootloader is plugged in and "Refresh" finds it.
app_start
shot no-device
device_start bootloader
click_button
# "Refreshing...", then 100 ms of timer and 300 ms of waiting before the check.
sleep 2
shot ready
app_stop
device_stop bootloader

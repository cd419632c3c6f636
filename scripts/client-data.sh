# Sourced: where the client keeps its files in a Wine prefix: its application-data folder,
# C:\users\<user>\AppData\Roaming\Corvane Remote Client, with the saved computers (config.ini) and
# its logs (win_client.txt, the stamped session logs). Wine makes one Windows user a prefix for
# the Unix user beside the shared Public one.

# client_data_folders PREFIX: the client's folder of each Windows user of the prefix (Public left
# out) whose application data exists, one a line: where the client keeps or will keep its files
client_data_folders() {
    local roaming
    for roaming in "$1"/drive_c/users/*/AppData/Roaming; do
        [[ -d $roaming && $roaming != */users/Public/* ]] && echo "$roaming/Corvane Remote Client"
    done
    return 0
}
client_data_folder() {  # PREFIX: the first of them (nothing before Wine made the prefix's user)
    client_data_folders "$1" | head -n 1
}
# client_data_path PREFIX USER: the client's folder of the Windows user USER, for a prefix that a
# test lays out by hand
client_data_path() {
    echo "$1/drive_c/users/$2/AppData/Roaming/Corvane Remote Client"
}
# client_file PREFIX NAME: the file NAME in the client's folder of each user that has one, one a
# line
client_file() {
    local folder
    while IFS= read -r folder; do
        [[ -n $folder && -e $folder/$2 ]] && echo "$folder/$2"
    done <<<"$(client_data_folders "$1")"
    return 0
}

# Sourced by the tests that check that a folder stayed as it was (a user's home, a user's Wine
# prefix, a place a run must refuse).
#
# tree_state PATH: every path in it with its type, size, time and inode, one a line, sorted
# ("absent" when PATH does not exist)
tree_state() {
    [[ -e $1 ]] || { echo absent; return; }
    find "$1" -printf '%P %y %s %T@ %i\n' | sort
}
# tree_changes BEFORE AFTER: what differs between two states, for a failure's message: the paths
# gone or changed ("-") and new or changed ("+")
tree_changes() {
    diff <(echo "$1") <(echo "$2") | sed -n -e 's/^< \([^ ]*\) .*/-\1/p' -e 's/^> \([^ ]*\) .*/+\1/p' |
        head -n 20 | paste -sd ' '
}

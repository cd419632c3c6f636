# Sourced by the tests that look at the client's list on the screen (the run scripts' test, the
# desk's session driver): where its first tile is, and whether it shows.
#
# mean_colour FILE W H X Y: the mean colour "r g b" (0-255) of the W x H area at X,Y of picture FILE
# list_shows_tile FILE X Y: whether the list whose client area begins at X,Y in picture FILE shows
#   a tile: the first tile's blue monitor icon at its left (the panel's plain light grey without
#   one). The first tile sits under the tool bar (30 px) and the first-run tips banner (81 px).
# The first tile's middle, for a click, is at X + list_tile_x, Y + list_tile_y.
list_tile_x=300
list_tile_y=$((30 + 81 + 40))
mean_colour() {
    convert "$1" -crop "${2}x${3}+${4}+${5}" +repage -resize 1x1! -depth 8 txt:- 2>/dev/null |
        sed -n 's/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | head -1 |
        awk '{ printf "%d %d %d\n", $1, $2, $3 }'
}
list_shows_tile() {
    local r g b
    read -r r g b < <(mean_colour "$1" 40 30 "$(($2 + 32))" "$(($3 + list_tile_y - 23))")
    [[ -n $b ]] && ((b > r + 80))
}

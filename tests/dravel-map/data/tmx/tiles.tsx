<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="tiles" tilewidth="64" tileheight="64" tilecount="3" columns="0">
 <grid orientation="orthogonal" width="1" height="1"/>
 <tile id="0">
  <image width="64" height="64" source="../../../../assets/textures/wall_brick.png"/>
 </tile>
 <tile id="1">
  <image width="64" height="64" source="../../../../assets/textures/floor.png"/>
 </tile>
 <tile id="2" type="LAVA"/>
</tileset>
